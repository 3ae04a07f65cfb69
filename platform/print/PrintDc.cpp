// Printer device contexts: a page surface per DC, documents and pages, and
// the page files in the printer's spool folder.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "PageRecorder.h"
#include "vl/core.h"
#include "vl/emf_pdf.h"
#include "vl/print.h"

namespace {

// Gives each printer DC an in-memory page to draw on and writes that page as a PNG and a PDF into
// the printer's spool folder. CreateDCA turns the DEVMODE into a pixel size, a resolution and a
// printable clip, and registers the DC in g_dcs. The expected order is then StartDocA, StartPage,
// EndPage and EndDoc, checked through in_doc and in_page. The recorder keeps the same page as a
// metafile, from which EndPage makes the PDF. DeleteDC does not touch g_dcs; stale entries go at
// the next CreateDCA or find_locked.
struct PrinterDc {
    std::string printer;
    std::string folder;
    // Its address identifies the DC in sweep_locked, so the object must not move once the DC
    // exists; g_dcs therefore holds it through a unique_ptr.
    vl::Surface page;
    std::shared_ptr<vl::PageRecorder> recorder; // the page as a metafile, for the PDF
    vl::DeviceInfo info;
    HDC dc = nullptr;
    bool in_doc = false;
    // True only while in_doc is true: StartPage requires a document, and EndDoc and AbortDoc clear
    // both.
    bool in_page = false;
    int job = 0;
    int page_number = 0;
    std::string log_path;
};

// Guards g_dcs, the entries in it and g_pages. It is not recursive, so the functions ending in
// _locked expect the caller to hold it already.
std::mutex g_mutex;
std::map<HDC, std::unique_ptr<PrinterDc>> g_dcs;
std::vector<std::string> g_pages;

// Paper sizes in tenths of a millimetre.
struct Paper {
    short code;
    int width, height;
};
constexpr Paper kPapers[] = {
    { DMPAPER_LETTER, 2159, 2794 },
    { DMPAPER_LEGAL, 2159, 3556 },
    { DMPAPER_A3, 2970, 4200 },
    { DMPAPER_A4, 2100, 2970 },
    { DMPAPER_A5, 1480, 2100 },
    { DMPAPER_B4, 2570, 3640 },
    { DMPAPER_B5, 1820, 2570 },
};

// The file is opened and closed for each line, so earlier lines survive a later crash. An empty
// path means logging is off, and a file that cannot be opened drops the line.
void log_line(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    if (FILE* f = vl::open_output_file(path, true)) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Forgets the DCs that DeleteDC has released since (their surface is gone
// from the drawing layer).
void sweep_locked()
{
    for (auto it = g_dcs.begin(); it != g_dcs.end();) {
        // Comparing surfaces, not just handles, also catches a handle value that has since been
        // given to another DC.
        if (vl::dc_surface(it->first) != &it->second->page)
            it = g_dcs.erase(it);
        else
            ++it;
    }
}

PrinterDc* find_locked(HDC dc)
{
    sweep_locked();
    auto it = g_dcs.find(dc);
    return it == g_dcs.end() ? nullptr : it->second.get();
}

// The hook is not tied to one DC, so text from a DC that is not in g_dcs is ignored. The path is
// copied under the lock and the file written after its release.
void hook_text(const vl::TextDrawEvent& event)
{
    std::string path;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_dcs.find(event.dc);
        if (it == g_dcs.end())
            return;
        path = it->second->log_path;
    }
    log_line(path,
        "text " + std::to_string(event.device.x) + " " + std::to_string(event.device.y) + " "
            + vl::cp932_to_utf8(event.text));
}

int next_job_number(const std::string& folder)
{
    int highest = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            // atoi reads the leading digits, so "12-p3.png" counts as job 12 and names without
            // leading digits as 0. An empty or unreadable folder therefore gives job 1.
            int n = std::atoi(e->d_name);
            if (n > highest)
                highest = n;
        }
        ::closedir(d);
    }
    return highest + 1;
}

// A value out of range becomes 300, not the nearest limit: 1201 gives 300, not 1200.
int clamp_dpi(int value) { return value >= 72 && value <= 1200 ? value : 300; }

} // namespace

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* devmode)
{
    (void)driver;
    (void)port;
    HANDLE printer = nullptr;
    // The printer is opened only to prove that it exists; the handle is closed at once.
    if (!device || !OpenPrinterA(const_cast<LPSTR>(device), &printer, nullptr)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    ClosePrinter(printer);

    int dpi_x = 300, dpi_y = 300;
    int width = 2100, height = 2970; // A4
    bool landscape = false;
    if (devmode) {
        if (devmode->dmPrintQuality > 0)
            dpi_x = clamp_dpi(devmode->dmPrintQuality);
        // Without a vertical resolution the horizontal one serves for both, so quality 600 with
        // yres 0 gives 600 x 600. A negative (draft) quality leaves 300.
        dpi_y = devmode->dmYResolution > 0 ? clamp_dpi(devmode->dmYResolution) : dpi_x;
        for (const Paper& p : kPapers)
            if (p.code == devmode->dmPaperSize) {
                width = p.width;
                height = p.height;
            }
        // An explicit size overrides the paper code, but only when its dmFields bit is set and it
        // is at most 600 mm. An unknown code without one stays A4.
        if ((devmode->dmFields & DM_PAPERWIDTH) && devmode->dmPaperWidth > 0 && devmode->dmPaperWidth <= 6000)
            width = devmode->dmPaperWidth;
        if ((devmode->dmFields & DM_PAPERLENGTH) && devmode->dmPaperLength > 0 && devmode->dmPaperLength <= 6000)
            height = devmode->dmPaperLength;
        landscape = devmode->dmOrientation == DMORIENT_LANDSCAPE;
    }
    // Swapped last, so that it applies to table and explicit sizes alike.
    if (landscape)
        std::swap(width, height);

    auto p = std::make_unique<PrinterDc>();
    p->printer = device;
    p->info.kind = vl::DeviceInfo::Kind::Printer;
    p->info.dpi_x = dpi_x;
    p->info.dpi_y = dpi_y;
    // An inch is 254 tenths of a millimetre: A4 at 300 dpi is 2100 * 300 / 254 = 2480 pixels wide,
    // rounded down.
    p->info.physical_width = int(width * int64_t(dpi_x) / 254);
    p->info.physical_height = int(height * int64_t(dpi_y) / 254);
    // A margin of 1/6 inch that the printer cannot reach on each side.
    p->info.physical_offset_x = dpi_x / 6;
    p->info.physical_offset_y = dpi_y / 6;
    p->page = vl::Surface(p->info.physical_width, p->info.physical_height);
    // The clip is in pixels of the whole sheet, and its corner is also the drawing origin: at 300
    // dpi logical (0, 0) lands on pixel (50, 50).
    RECT clip = { p->info.physical_offset_x, p->info.physical_offset_y,
        p->info.physical_width - p->info.physical_offset_x, p->info.physical_height - p->info.physical_offset_y };
    p->dc = vl::create_dc_for_surface(p->page, { clip.left, clip.top }, clip, p->info);
    if (!p->dc)
        return nullptr;
    p->recorder = std::make_shared<vl::PageRecorder>(p->page.width(), p->page.height(), dpi_x, dpi_y);
    vl::set_dc_recorder(p->dc, p->recorder);
    // Read once per DC, so later changes to the variable do not affect this one.
    if (const char* log = std::getenv("VALTO_PRINT_LOG"); log && *log) {
        p->log_path = log;
        vl::set_text_draw_hook(hook_text);
        char line[200];
        std::snprintf(line, sizeof line, "CreateDC %s %dx%d dpi %d %d", device, p->info.physical_width,
            p->info.physical_height, dpi_x, dpi_y);
        log_line(p->log_path, line);
        if (devmode) {
            std::snprintf(line, sizeof line, "devmode fields 0x%X orientation %d copies %d quality %d yres %d",
                unsigned(devmode->dmFields), devmode->dmOrientation, devmode->dmCopies, devmode->dmPrintQuality,
                devmode->dmYResolution);
            log_line(p->log_path, line);
            std::string hex = "private";
            // The driver's private bytes follow the public part, whose length is dmSize, so the
            // caller's block must hold dmSize + dmDriverExtra bytes.
            const BYTE* extra = reinterpret_cast<const BYTE*>(devmode) + devmode->dmSize;
            for (unsigned i = 0; i < devmode->dmDriverExtra; ++i) {
                std::snprintf(line, sizeof line, " %02X", extra[i]);
                hex += line;
            }
            log_line(p->log_path, hex);
        }
    }
    // Copied out first because p is null after the move into the map.
    HDC dc = p->dc;
    std::lock_guard lock(g_mutex);
    sweep_locked();
    g_dcs[dc] = std::move(p);
    return dc;
}

int WINAPI StartDocA(HDC dc, const DOCINFOA* info)
{
    (void)info;
    std::lock_guard lock(g_mutex);
    PrinterDc* p = find_locked(dc);
    if (!p || p->in_doc)
        return SP_ERROR;
    std::string folder = vl::spool_folder(p->printer);
    struct stat st;
    // Checked before any state changes, so after a failure the DC is still outside a document and
    // StartDocA can be called again.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return SP_ERROR;
    p->folder = folder;
    p->job = next_job_number(folder);
    p->page_number = 0;
    p->in_doc = true;
    log_line(p->log_path, "StartDoc " + std::to_string(p->job));
    return p->job;
}

int WINAPI StartPage(HDC dc)
{
    std::lock_guard lock(g_mutex);
    PrinterDc* p = find_locked(dc);
    if (!p || !p->in_doc || p->in_page)
        return SP_ERROR;
    // Raster page and metafile are cleared together; otherwise the previous page's drawing would
    // show up in the PNG or the PDF.
    p->page.fill(0x00FFFFFF);
    p->recorder->restart();
    p->in_page = true;
    ++p->page_number;
    return 1;
}

int WINAPI EndPage(HDC dc)
{
    std::lock_guard lock(g_mutex);
    PrinterDc* p = find_locked(dc);
    if (!p || !p->in_page)
        return SP_ERROR;
    // Cleared before writing, so a page whose files fail is still over and the next StartPage
    // works.
    p->in_page = false;
    std::string base = p->folder + "/" + std::to_string(p->job) + "-p" + std::to_string(p->page_number);
    bool ok = vl::write_png(p->page, base + ".png");
    // The PDF plays the page's metafile; what has no vector form there is
    // taken from the pixels just written, and said in the log only.
    std::vector<std::string> pixels_only;
    // The call stands before "&& ok" so that the PDF is attempted even when the PNG failed.
    // Success needs both, and only then is the page listed in g_pages.
    ok = vl::write_metafile_pdf(p->recorder->finish(), p->page, p->info.dpi_x, p->info.dpi_y, base + ".pdf", &pixels_only)
        && ok;
    for (const std::string& line : pixels_only)
        log_line(p->log_path, "pdf " + line);
    log_line(p->log_path, "EndPage " + base + ".png");
    if (!ok)
        return SP_ERROR;
    g_pages.push_back(base + ".png");
    return 1;
}

int WINAPI EndDoc(HDC dc)
{
    std::lock_guard lock(g_mutex);
    PrinterDc* p = find_locked(dc);
    if (!p || !p->in_doc)
        return SP_ERROR;
    p->in_doc = false;
    // A page still open here is dropped without files, since EndPage is what writes them.
    p->in_page = false;
    log_line(p->log_path, "EndDoc");
    return 1;
}

// Pages already ended keep their files and their entries in g_pages.
int WINAPI AbortDoc(HDC dc)
{
    std::lock_guard lock(g_mutex);
    PrinterDc* p = find_locked(dc);
    if (!p || !p->in_doc)
        return SP_ERROR;
    p->in_doc = false;
    p->in_page = false;
    return 1;
}

namespace vl {
// Returns a copy, in the order the pages ended, across all printers and documents of the process.
std::vector<std::string> printed_pages()
{
    std::lock_guard lock(g_mutex);
    return g_pages;
}
} // namespace vl
