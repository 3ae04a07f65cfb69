// Printer drawing contexts: page geometry from the device settings, the
// document calls and the PNG and PDF pages in the spool folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vl/core.h"
#include "vl/emf.h"
#include "vl/print.h"
#include "vl/test_program.h"
#include "vl/test_root.h"

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PrinterRoot {
    vl::testing::TempRoot root;
    PrinterRoot()
    {
        vl::PrinterSetup setup;
        setup.name = "Office";
        setup.driver = "VALTO TN-500";
        setup.port = "NUL:";
        EXPECT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
    }
    // A DC of the printer that logs its calls to log.
    HDC logged_dc(const std::string& log)
    {
        ::setenv("VALTO_PRINT_LOG", log.c_str(), 1);
        HDC dc = CreateDCA(nullptr, "Office", nullptr, nullptr);
        ::unsetenv("VALTO_PRINT_LOG");
        return dc;
    }
};

TEST(PrintDc, GeometryFollowsTheDeviceSettings)
{
    PrinterRoot r;
    struct Case {
        short paper, quality, yres, orientation;
        int width, height, dpi_x, dpi_y;
    };
    const Case cases[] = {
        { DMPAPER_A4, 300, 300, 1, 2480, 3507, 300, 300 },
        { DMPAPER_A4, 600, 0, 1, 4960, 7015, 600, 600 },
        { DMPAPER_A3, 300, 300, 1, 3507, 4960, 300, 300 },
        { DMPAPER_A4, 300, 300, 2, 3507, 2480, 300, 300 },
        { DMPAPER_LETTER, 300, 150, 1, 2550, 1650, 300, 150 },
        { 999, -3, 0, 1, 2480, 3507, 300, 300 }, // unknown paper, draft quality: A4 at 300
    };
    for (const Case& k : cases) {
        std::vector<BYTE> bytes = vl::default_devmode("Office");
        auto* dm = reinterpret_cast<DEVMODEA*>(bytes.data());
        dm->dmPaperSize = k.paper;
        dm->dmPrintQuality = k.quality;
        dm->dmYResolution = k.yres;
        dm->dmOrientation = k.orientation;
        HDC dc = CreateDCA("VALTO TN-500", "Office", "NUL:", dm);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), k.width) << k.paper;
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), k.height) << k.paper;
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), k.dpi_x);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), k.dpi_y);
        EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), k.dpi_x / 6);
        EXPECT_TRUE(DeleteDC(dc));
    }
    HDC plain = CreateDCA(nullptr, "Office", nullptr, nullptr);
    EXPECT_EQ(GetDeviceCaps(plain, PHYSICALWIDTH), 2480);
    DeleteDC(plain);
    EXPECT_EQ(CreateDCA(nullptr, "Nobody", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
}

TEST(PrintDc, PagesAreWrittenAsPngAndPdf)
{
    PrinterRoot r;
    std::string log = r.root.path() + "/print.log";
    HDC dc = r.logged_dc(log);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(StartPage(dc), SP_ERROR); // no document yet
    DOCINFOA doc { sizeof(DOCINFOA), "test", nullptr, nullptr, 0 };
    int job = StartDocA(dc, &doc);
    ASSERT_GT(job, 0);
    EXPECT_EQ(StartDocA(dc, &doc), SP_ERROR); // one document at a time
    EXPECT_GT(StartPage(dc), 0);
    HBRUSH black = HBRUSH(GetStockObject(BLACK_BRUSH));
    RECT box { 100, 200, 300, 400 };
    FillRect(dc, &box, black);
    TextOutA(dc, 500, 600, "テスト", 6);
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(StartPage(dc), 0); // the second page starts white
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_EQ(EndPage(dc), SP_ERROR);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));

    std::string folder = vl::spool_folder("Office") + "/" + std::to_string(job);
    vl::Surface page;
    ASSERT_TRUE(vl::read_png(folder + "-p1.png", page));
    EXPECT_EQ(page.width(), 2480);
    EXPECT_EQ(page.height(), 3507);
    int offset = 300 / 6;
    EXPECT_EQ(page.color(offset + 150, offset + 300), RGB(0, 0, 0));
    EXPECT_EQ(page.color(offset + 99, offset + 300), RGB(255, 255, 255));
    vl::Surface second;
    ASSERT_TRUE(vl::read_png(folder + "-p2.png", second));
    EXPECT_EQ(second.color(offset + 150, offset + 300), RGB(255, 255, 255));

    std::string pdf = slurp(folder + "-p1.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_NE(pdf.find("595.2 841.68"), std::string::npos); // A4 in points
    EXPECT_TRUE(std::filesystem::exists(folder + "-p2.pdf"));

    std::string lines = slurp(log);
    EXPECT_NE(lines.find(vl::cp932_to_utf8("text 500 600 テスト")), std::string::npos) << lines;
    EXPECT_NE(lines.find("StartDoc " + std::to_string(job)), std::string::npos);

    // The next document gets the next job number.
    HDC again = CreateDCA(nullptr, "Office", nullptr, nullptr);
    EXPECT_EQ(StartDocA(again, &doc), job + 1);
    EXPECT_EQ(EndDoc(again), 1);
    DeleteDC(again);
}

TEST(PrintDc, DocumentFailsWhenTheSpoolFolderCannotBeMade)
{
    PrinterRoot r;
    std::filesystem::create_directories(r.root.path() + "/spool");
    std::ofstream(r.root.path() + "/spool/Office") << "in the way";
    HDC dc = CreateDCA(nullptr, "Office", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOA doc { sizeof(DOCINFOA), "test", nullptr, nullptr, 0 };
    EXPECT_EQ(StartDocA(dc, &doc), SP_ERROR);
    EXPECT_EQ(StartDocA(nullptr, &doc), SP_ERROR);
    EXPECT_EQ(EndDoc(dc), SP_ERROR);
    DeleteDC(dc);
    // A deleted DC is no printer DC any more.
    EXPECT_EQ(StartDocA(dc, &doc), SP_ERROR);
}

// The poppler tool name from the PATH; the PDF checks fail, not skip,
// without it.
std::string poppler_tool(const char* name)
{
    vl::testing::ProgramRun found = vl::testing::run_shell(std::string("command -v ") + name);
    std::string path = found.output.substr(0, found.output.find('\n'));
    EXPECT_EQ(found.status, 0) << name << " not found: install poppler-utils";
    return found.status == 0 ? path : std::string();
}

std::string run_tool(const std::string& command)
{
    vl::testing::ProgramRun run = vl::testing::run_shell(command);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
    return run.output;
}

// A small bottom-up 24-bit DIB of w x h pixels in four colours.
std::vector<uint8_t> quarters_dib(int w, int h)
{
    int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> out(40 + size_t(stride) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    put32(12, 1 | (24 << 16));
    const uint32_t colours[4] = { 0xD02020, 0x20A020, 0x2020D0, 0xE0C000 };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = colours[(x * 2 / w) + 2 * (y * 2 / h)];
            uint8_t* p = out.data() + 40 + size_t(y) * stride + size_t(x) * 3;
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    return out;
}

// Pixels of a and b inside r (all of them when r is empty) that differ by
// more than tolerance in some channel, as a fraction of r.
double differing(const vl::Surface& a, const vl::Surface& b, RECT r, int tolerance)
{
    if (r.right <= r.left)
        r = { 0, 0, std::min(a.width(), b.width()), std::min(a.height(), b.height()) };
    size_t count = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            uint32_t p = a.xrgb(x, y), q = b.xrgb(x, y);
            for (int shift = 0; shift <= 16; shift += 8)
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > tolerance) {
                    ++count;
                    break;
                }
        }
    return double(count) / (double(r.right - r.left) * (r.bottom - r.top));
}

TEST(PrintDc, PdfIsThePageAsTextPathsAndImages)
{
    std::string pdftoppm = poppler_tool("pdftoppm"), pdftotext = poppler_tool("pdftotext"),
                pdffonts = poppler_tool("pdffonts");
    ASSERT_FALSE(pdftoppm.empty() || pdftotext.empty() || pdffonts.empty());
    PrinterRoot r;
    std::string log = r.root.path() + "/print.log";
    HDC dc = r.logged_dc(log);
    ASSERT_NE(dc, nullptr);
    DOCINFOA doc { sizeof(DOCINFOA), "test", nullptr, nullptr, 0 };
    int job = StartDocA(dc, &doc);
    ASSERT_GT(job, 0);
    ASSERT_GT(StartPage(dc), 0);

    HFONT big = CreateFontA(80, 0, 0, 0, FW_BOLD, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック");
    HFONT small = CreateFontA(40, 0, 0, 0, FW_NORMAL, 0, 1, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ old_font = SelectObject(dc, big);
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 200, 150, "ステータス Sheet 1", 18);
    SelectObject(dc, small);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(255, 255, 160));
    TextOutA(dc, 200, 300, "Paper: A4 (underlined)", 22);
    SelectObject(dc, old_font);

    // Pens and brushes in a scaled mapping: logical units are two pixels.
    int saved = SaveDC(dc);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 1, 1, nullptr);
    SetViewportExtEx(dc, 2, 2, nullptr);
    HPEN thick = CreatePen(PS_SOLID, 3, RGB(0, 0, 160));
    HBRUSH grey = CreateSolidBrush(RGB(200, 200, 200));
    HGDIOBJ old_pen = SelectObject(dc, thick);
    HGDIOBJ old_brush = SelectObject(dc, grey);
    Rectangle(dc, 100, 250, 600, 400);
    MoveToEx(dc, 100, 450, nullptr);
    LineTo(dc, 1000, 450);
    // The clip cuts the triangle's right half off.
    IntersectClipRect(dc, 0, 0, 800, 1700);
    POINT triangle[] = { { 700, 500 }, { 900, 600 }, { 700, 700 } };
    Polygon(dc, triangle, 3);
    RestoreDC(dc, saved);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(thick);
    DeleteObject(grey);

    RECT black { 100, 1500, 300, 1600 };
    FillRect(dc, &black, HBRUSH(GetStockObject(BLACK_BRUSH)));
    std::vector<uint8_t> dib = quarters_dib(4, 2);
    StretchDIBits(dc, 400, 1500, 400, 200, 0, 0, 4, 2, dib.data() + 40, reinterpret_cast<BITMAPINFO*>(dib.data()),
        DIB_RGB_COLORS, SRCCOPY);
    // No vector form here: drawn as the page's pixels.
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    Ellipse(dc, 1000, 1500, 1400, 1800);
    SelectObject(dc, old);

    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    DeleteObject(big);
    DeleteObject(small);
    DeleteDC(dc);

    std::string base = vl::spool_folder("Office") + "/" + std::to_string(job) + "-p1";
    using vl::testing::shell_quoted;
    std::string text = run_tool(shell_quoted(pdftotext) + " " + shell_quoted(base + ".pdf") + " -");
    size_t title = text.find(vl::cp932_to_utf8("ステータス Sheet 1"));
    size_t paper = text.find("Paper: A4 (underlined)");
    EXPECT_NE(title, std::string::npos) << text;
    EXPECT_NE(paper, std::string::npos) << text;
    EXPECT_LT(title, paper) << text;

    // Every font is embedded (the "emb" column, fifth from the end).
    std::istringstream fonts(run_tool(shell_quoted(pdffonts) + " " + shell_quoted(base + ".pdf")));
    std::string line;
    int rows = 0;
    bool table = false;
    while (std::getline(fonts, line)) {
        if (line.rfind("----", 0) == 0) {
            table = true;
            continue;
        }
        if (!table || line.empty())
            continue;
        std::vector<std::string> words;
        std::istringstream split(line);
        for (std::string w; split >> w;)
            words.push_back(w);
        ASSERT_GE(words.size(), 5u) << line;
        EXPECT_EQ(words[words.size() - 5], "yes") << line;
        ++rows;
    }
    EXPECT_GE(rows, 2); // the Japanese face and the Latin one

    // Rasterised at the page's resolution, the PDF shows what the PNG shows.
    run_tool(shell_quoted(pdftoppm) + " -r 300 -png -singlefile " + shell_quoted(base + ".pdf") + " "
        + shell_quoted(base + "-back"));
    vl::Surface png, back;
    ASSERT_TRUE(vl::read_png(base + ".png", png));
    ASSERT_TRUE(vl::read_png(base + "-back.png", back));
    // pdftoppm rounds the page's size in points up: a row or column more.
    ASSERT_LE(std::abs(back.width() - png.width()), 1);
    ASSERT_LE(std::abs(back.height() - png.height()), 1);
    const int tolerance = 64;
    EXPECT_LE(differing(png, back, {}, tolerance), 0.01);
    // Each shape is where the PNG has it (a missing one would differ in all
    // of its pixels): device pixels are logical + 50, the printable offset.
    struct Region {
        const char* what;
        RECT r;
    };
    const Region regions[] = {
        { "rectangle", { 250, 550, 1250, 850 } },
        { "line", { 250, 948, 2050, 954 } },
        { "clipped triangle", { 1450, 1050, 1850, 1450 } },
        { "fill", { 150, 1550, 350, 1650 } },
        { "image", { 450, 1550, 850, 1750 } },
        { "ellipse", { 1050, 1550, 1450, 1850 } },
    };
    for (const Region& k : regions)
        EXPECT_LE(differing(png, back, k.r, tolerance), 0.05) << k.what;

    // The log names the record drawn as pixels; the page does not.
    std::string lines = slurp(log);
    EXPECT_NE(lines.find("pdf record " + std::to_string(EMR_ELLIPSE)), std::string::npos) << lines;
    EXPECT_EQ(lines.find("pdf record " + std::to_string(EMR_EXTTEXTOUTW)), std::string::npos) << lines;
}

} // namespace
