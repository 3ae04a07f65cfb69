// VLSHEET1 run on data files built here: where each text is drawn and what it
// says (through the printer DC's drawing log), the device settings it asks
// for, the data file gone on every path, and the exit code and the line on
// standard error of a run that printed no sheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "StatusSheet.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/print.h"
#include "vl/process.h"
#include "vl/test_root.h"
#include "vl/window.h"

namespace {

namespace fs = std::filesystem;

// Both the name the printer is installed under and the one the data files ask for; it also names
// the printer's spool folder.
const char kPrinter[] = "VALTO TN-500";
// Written into the data file header. The paper lookup searches for its module in this path's
// folder, so SetUp must put the module there.
const char kDriverData[] = "C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\VLSPDAT1.DAT";
const char kDataFile[] = "C:\\sheet\\status.dat";
// Bytes of private settings the demo printer has. Fewer than the 40 stored in the full-sheet test,
// so that the cut can be seen.
constexpr size_t kPrinterPrivate = 16;

std::string bin_folder()
{
    const char* bin = std::getenv("VALTO_BIN");
    return bin ? bin : "";
}

// A file that does not exist reads as an empty string, so checks on a log that was removed or
// never written simply find nothing.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a data file step by step. The header starts as zeros and the items are appended after it;
// the count is kept aside and written by finish alone, which lets a test claim a wrong one.
struct DataFile {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(524, 0);
    uint32_t count = 0;
    explicit DataFile(const std::string& driver_data = kDriverData, const std::string& printer = kPrinter)
    {
        // No terminator is copied because the header is already zero. A name must stay below 260
        // bytes to remain inside its field.
        std::memcpy(bytes.data(), driver_data.data(), driver_data.size());
        std::memcpy(bytes.data() + 260, printer.data(), printer.size());
    }
    // Appends the value in little-endian order, lowest byte first, as parse_data_file reads it.
    void word(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    // For ids of 0 and above; with a negative id the parser would take the value for a text
    // length.
    DataFile& item(int32_t id, uint32_t value)
    {
        word(uint32_t(id));
        word(value);
        ++count;
        return *this;
    }
    // A text item of n bytes: the text, then zeros.
    DataFile& text(int32_t id, const std::string& cp932, uint32_t n)
    {
        word(uint32_t(id));
        word(n);
        std::string padded = cp932;
        // Cuts as well as pads: "ABCD" with n = 3 is stored as "ABC", of which the parser keeps
        // "AB".
        padded.resize(n, '\0');
        bytes.insert(bytes.end(), padded.begin(), padded.end());
        ++count;
        return *this;
    }
    // The usual form, with room for one terminating zero.
    DataFile& text(int32_t id, const std::string& cp932) { return text(id, cp932, uint32_t(cp932.size() + 1)); }
    // Adds bytes without counting an item, so it must follow the last item to be read as private
    // settings.
    DataFile& tail(const std::vector<uint8_t>& extra)
    {
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        return *this;
    }
    // UINT32_MAX stands for the real count; another number is written as it is. Works on a copy,
    // so the builder itself stays unchanged.
    std::vector<uint8_t> finish(uint32_t claimed = UINT32_MAX) const
    {
        std::vector<uint8_t> out = bytes;
        uint32_t c = claimed == UINT32_MAX ? count : claimed;
        std::memcpy(out.data() + 520, &c, 4);
        return out;
    }
};

// How a run ended: its exit code and what it wrote on standard error.
struct Outcome {
    // A value the program does not set itself, so a run that never finished cannot pass for one
    // that did.
    int exit_code = -1;
    std::string error;
};

struct Drawn {
    int x, y;
    std::string text; // CP932, as the program drew it
};

// A machine root with the demo printer, its driver data file naming the model
// resource module, and the module beside it.
class Sheet : public ::testing::Test {
protected:
    vl::testing::TempRoot root;
    std::string log;

    void SetUp() override
    {
        std::string driver_folder = vl::host_path(vl::kDriverFolder);
        fs::create_directories(driver_folder);
        std::string dat = root.path() + "/VLSPDAT1.DAT";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // add_printer is given its path.
        std::ofstream(dat) << "[User Mode Printer Driver Information]\nSplResourceModule=VLMODRES.DLL\n";
        vl::PrinterSetup setup;
        setup.name = kPrinter;
        setup.driver = "VALTO TN-500";
        setup.port = "NUL:";
        setup.data_file = dat;
        setup.devmode = vl::default_devmode(kPrinter);
        auto* dm = reinterpret_cast<DEVMODEA*>(setup.devmode.data());
        // Orientation, copies and quality all differ from what the program forces, so the
        // full-sheet test can tell that they were replaced.
        dm->dmOrientation = DMORIENT_LANDSCAPE;
        dm->dmCopies = 3;
        dm->dmPrintQuality = 600;
        // Only the paper size is marked as valid, so the other bits found later must come from the
        // program.
        dm->dmFields = DM_PAPERSIZE;
        // Must agree with the bytes added by the resize below. The resize may move the block, so
        // dm is not used after it.
        dm->dmDriverExtra = kPrinterPrivate;
        // 0xEE marks the printer's own private bytes, which makes them easy to tell from stored
        // ones.
        setup.devmode.resize(setup.devmode.size() + kPrinterPrivate, 0xEE);
        ASSERT_EQ(vl::add_printer(setup), ERROR_SUCCESS);
        fs::copy_file(bin_folder() + "/VLMODRES.DLL", driver_folder + "/VLMODRES.DLL");
        fs::create_directories(vl::host_path("C:\\sheet"));
        log = root.path() + "/print.log";
        ::setenv("VALTO_PRINT_LOG", log.c_str(), 1);
    }
    // Keeps the log path of a removed root from reaching a later test.
    void TearDown() override { ::unsetenv("VALTO_PRINT_LOG"); }

    static void write(const std::string& windows_path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(vl::host_path(windows_path), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The application object run in this process, as the program runs it.
    static Outcome run_here(const std::string& command_line)
    {
        // A new application object for each run, so no exit code carries over from the one before.
        StatusSheetApp app;
        ::testing::internal::CaptureStderr();
        Outcome outcome;
        outcome.exit_code = vl::afx::run_app(app, GetModuleHandleA(nullptr), command_line.c_str());
        outcome.error = ::testing::internal::GetCapturedStderr();
        return outcome;
    }

    // VLSHEET1.EXE run as a program, with the template beside it; its exit
    // code (-1 when it did not end in time).
    static int run_program(const std::string& command_line)
    {
        std::string exe = bin_folder() + "/VLSHEET1.EXE";
        // The command line starts with the program's name, as is usual for CreateProcessA, which
        // also needs the line to be writable.
        std::string line = "VLSHEET1.EXE " + command_line;
        STARTUPINFOA si {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi {};
        if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return -1;
        DWORD exit_code = DWORD(-1);
        // Waits up to two minutes. A timeout and an unreadable exit code both end as -1.
        if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &exit_code))
            exit_code = DWORD(-1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return int(exit_code);
    }

    // Reads the drawing log back into positions and texts, in drawing order. Texts of the template
    // are included when one was played.
    std::vector<Drawn> texts() const
    {
        std::vector<Drawn> out;
        std::istringstream in(slurp(log));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("text ", 0) != 0)
                continue;
            Drawn d {};
            int used = 0;
            // %n is not counted in sscanf's result, so 2 means that both coordinates were read;
            // `used` then holds the offset where the text begins.
            if (std::sscanf(line.c_str(), "text %d %d %n", &d.x, &d.y, &used) >= 2) {
                // The log is in UTF-8, while the program draws CP932.
                d.text = vl::utf8_to_cp932(line.substr(size_t(used)));
                out.push_back(d);
            }
        }
        return out;
    }
    // The y position identifies the table row, but the date code and the free texts share y 2858,
    // so that row returns both.
    std::vector<Drawn> texts_in_row(int y) const
    {
        std::vector<Drawn> out;
        for (const Drawn& d : texts())
            if (d.y == y)
                out.push_back(d);
        return out;
    }
    // The log holds EndDoc only once a document was ended, so a document that merely started does
    // not count.
    bool printed() const { return slurp(log).find("EndDoc") != std::string::npos; }
    static bool exists(const std::string& windows_path) { return fs::exists(vl::host_path(windows_path)); }
};

// Width of a text in the program's font, measured by the same drawing code.
int text_width(const std::string& cp932)
{
    vl::Surface s(10, 10);
    HDC dc = vl::create_dc_for_surface(s, { 0, 0 }, { 0, 0, 10, 10 });
    // Has to be the same font as in print_sheet, or the expected x positions would be off; the
    // zeros equal the named defaults used there.
    HFONT font = CreateFontA(38, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size {};
    GetTextExtentPoint32A(dc, cp932.c_str(), int(cp932.size()), &size);
    // The font is taken out of the context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    vl::release_dc(dc);
    return size.cx;
}

// One run covers each row of the item table, repeated ids, values that draw nothing, the template,
// the forced settings and the spooled page.
TEST_F(Sheet, FullSheetPrintsEveryKindInItsPlace)
{
    DataFile d;
    d.item(0x200, 514)
        .item(0x200, 999) // no such program string: nothing drawn
        .item(0x300, 14)
        .item(0x300, uint32_t(-1)) // only the closing record has this code
        .item(0x400, 85)
        .item(0x500, 100)
        .item(0x600, 12345)
        .item(0x700, 12)
        .item(0x700, 13)
        .item(0x100, 259)
        .item(0x800, 2049)
        .item(0x900, 20001231)
        .item(4096, 1) // not in the table
        .text(-7, "skipped")
        .text(-1, "ABC")
        .text(-1, "テスト");
    std::vector<uint8_t> stored(40);
    // The bytes count up from 1, so the log shows which of them were kept and in what order.
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = uint8_t(i + 1);
    d.tail(stored);
    write(kDataFile, d.finish());
    // Run as a program and not in this process, because the template is looked for beside the
    // running executable.
    EXPECT_EQ(run_program(kDataFile), 0);

    EXPECT_FALSE(exists(kDataFile));
    ASSERT_TRUE(printed()) << slurp(log);
    struct Expect {
        int y;
        std::vector<std::string> texts;
    };
    const Expect rows[] = {
        { 489, { "5分" } },
        { 554, { "A4 210 x 297 mm", "不明" } },
        { 619, { "85%" } },
        { 684, { "100%" } },
        { 749, { "12345枚" } },
        { 814, { "12MB", "13MB(Max)" } },
        { 879, { "USB" } },
        { 944, { "用紙トレイ" } },
    };
    for (const Expect& row : rows) {
        std::vector<Drawn> got = texts_in_row(row.y);
        // Template labels sit left of x 1320; values start there.
        std::vector<Drawn> values;
        for (const Drawn& g : got)
            if (g.x >= 1320)
                values.push_back(g);
        ASSERT_EQ(values.size(), row.texts.size()) << row.y;
        // Follows the program's own rule: each text starts at the previous start plus its width
        // plus 30. The value 999 before it in the file draws nothing and so must not shift a
        // neighbour.
        int x = 1320;
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].text, row.texts[i]) << row.y;
            EXPECT_EQ(values[i].x, x) << row.texts[i];
            x += text_width(values[i].text) + 30;
        }
    }
    std::vector<Drawn> footer = texts_in_row(2858);
    // The date code and two texts. They share y but belong to different table rows, so the first
    // text starts at its own x of 300 whatever the date code's width.
    ASSERT_EQ(footer.size(), 3u);
    EXPECT_EQ(footer[0].text, "IA310C");
    EXPECT_EQ(footer[0].x, 100);
    EXPECT_EQ(footer[1].text, "ABC");
    EXPECT_EQ(footer[1].x, 300);
    EXPECT_EQ(footer[2].text, "テスト");
    EXPECT_EQ(footer[2].x, 300 + text_width("ABC") + 30);
    for (const Drawn& t : texts())
        EXPECT_NE(t.text, "skipped");

    // The template was played: its title and row labels are on the page.
    bool title = false, label = false;
    for (const Drawn& t : texts()) {
        title |= t.text == "プリンタ ステータスシート";
        // The y and x tests tie the label to the toner row, left of where values start.
        label |= t.text == "トナー残量" && t.y == 619 && t.x < 1320;
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(label);

    // Forced fields, and the stored private settings cut to the printer's 16 bytes.
    std::string lines = slurp(log);
    // A4 in portrait at 300 dpi: 210 mm gives 2480 units and 297 mm gives 3507. Landscape or 600
    // dpi from the printer's settings would show other numbers.
    EXPECT_NE(lines.find("CreateDC VALTO TN-500 2480x3507 dpi 300 300"), std::string::npos) << lines;
    unsigned fields = 0;
    int orientation = 0, copies = 0, quality = 0, yres = 0;
    size_t at = lines.find("devmode fields");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(lines.c_str() + at, "devmode fields 0x%X orientation %d copies %d quality %d yres %d", &fields,
                  &orientation, &copies, &quality, &yres),
        5);
    // 0x2501 is orientation 0x1, copies 0x100, print quality 0x400 and y resolution 0x2000
    // together. Other bits may be set as well.
    EXPECT_EQ(fields & 0x2501u, 0x2501u);
    EXPECT_EQ(orientation, 1);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(quality, 300);
    EXPECT_EQ(yres, 300);
    // 40 bytes were stored but 16 fit. The newline in the searched text proves that nothing
    // follows the sixteenth.
    EXPECT_NE(lines.find("private 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"), std::string::npos) << lines;

    // The page went to the spool folder as PNG and PDF.
    std::string folder = vl::spool_folder(kPrinter);
    EXPECT_TRUE(fs::exists(folder + "/1-p1.png"));
    EXPECT_TRUE(fs::exists(folder + "/1-p1.pdf"));
    // With this variable set, the printed page is copied to the path it holds, so that it can be
    // looked at.
    if (const char* keep = std::getenv("VALTO_SHEET_SNAPSHOT"))
        fs::copy_file(folder + "/1-p1.png", keep, fs::copy_options::overwrite_existing);
}

// Runs in this process and compares the whole list of drawn texts, so it depends on no template
// being found beside the test program.
TEST_F(Sheet, EdgeCasesOfTheItems)
{
    struct Case {
        const char* what;
        DataFile data;
        std::vector<std::string> texts; // values drawn, in order
    };
    std::vector<Case> cases;
    cases.push_back({ "no items: the page is printed empty", DataFile(), {} });
    // item and text return a reference to the builder, so the move takes its contents from the
    // temporary instead of copying them.
    cases.push_back({ "unknown ids, positive and negative, are skipped",
        std::move(DataFile().item(77, 1).text(-2, "x").item(0x400, 85)), { "85%" } });
    // The limit is the smaller of 301 - 1 and 259, so 259 characters remain.
    cases.push_back({ "a text longer than its 259-character limit is cut",
        std::move(DataFile().text(-1, std::string(300, 'W'), 301)), { std::string(259, 'W') } });
    cases.push_back({ "a text of length n keeps at most n - 1 characters",
        std::move(DataFile().text(-1, "ABCD", 3)), { "AB" } });
    // The empty text is still drawn and shifts the next one by 30, but this test leaves out empty
    // texts and sees only "Z".
    cases.push_back({ "a text of length 0 is an empty text",
        std::move(DataFile().text(-1, "", 0).text(-1, "Z")), { "Z" } });
    // 1234 is dropped. 19991005 gives the digits 05, then the fourth digit 9, then 10 as hex A.
    cases.push_back({ "a date code of fewer than 8 digits is not drawn",
        std::move(DataFile().item(0x900, 1234).item(0x900, 19991005)), { "IA059A" } });
    cases.push_back({ "the A2 record's code 00 reads as 0", std::move(DataFile().item(0x300, 0)), { "A2 420 x 594 mm" } });
    // The code is in the table, so the unknown-paper text must not appear either.
    cases.push_back({ "records naming missing strings draw nothing", std::move(DataFile().item(0x300, 92)), {} });
    for (Case& k : cases) {
        // Each case starts without a log, so texts() cannot return those of the case before.
        std::filesystem::remove(log);
        write(kDataFile, k.data.finish());
        const Outcome outcome = run_here(kDataFile);
        EXPECT_EQ(outcome.exit_code, 0) << k.what << ": " << outcome.error;
        EXPECT_FALSE(exists(kDataFile)) << k.what;
        EXPECT_TRUE(printed()) << k.what;
        std::vector<std::string> got;
        for (const Drawn& t : texts())
            if (!t.text.empty())
                got.push_back(t.text);
        EXPECT_EQ(got, k.texts) << k.what;
    }
}

// Covers the two short forms of the private part: none stored, where the copy is skipped, and
// fewer bytes than the printer has.
TEST_F(Sheet, SettingsWithoutStoredPrivatePartKeepThePrinters)
{
    write(kDataFile, DataFile().item(0x400, 1).finish());
    run_here(kDataFile);
    std::string lines = slurp(log);
    std::string printer_private = "private";
    for (size_t i = 0; i < kPrinterPrivate; ++i)
        printer_private += " EE";
    EXPECT_NE(lines.find(printer_private + "\n"), std::string::npos) << lines;

    // A shorter stored part replaces only its own bytes.
    std::filesystem::remove(log);
    // Two stored bytes against the printer's sixteen: the rest must keep the 0xEE from SetUp.
    write(kDataFile, DataFile().item(0x400, 1).tail({ 0x11, 0x22 }).finish());
    run_here(kDataFile);
    EXPECT_NE(slurp(log).find("private 11 22 EE EE"), std::string::npos) << slurp(log);
}

// One line on standard error that holds what.
::testing::AssertionResult says_one_line(const Outcome& outcome, const std::string& what)
{
    const std::string& e = outcome.error;
    // The first newline must also be the last character, which rules out a second line.
    if (e.rfind("VLSHEET1.EXE: ", 0) == 0 && e.find(what) != std::string::npos && !e.empty() && e.back() == '\n'
        && e.find('\n') == e.size() - 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error \"" << e << "\" is not one line saying \"" << what << "\"";
}

// Each case fails at a different check of InitInstance or the parser. All must exit with 1, print
// nothing, and still remove the file.
TEST_F(Sheet, BadDataFilesAreDeletedWithoutPrintingAndSaySo)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
    };
    // Claims one item while holding none; the eight bytes added below become that item, a text
    // whose length reaches far past the end.
    std::vector<uint8_t> huge_text = DataFile().finish(1);
    const uint32_t lying[2] = { uint32_t(-1), 0x7FFFFFF0 };
    huge_text.insert(huge_text.end(), reinterpret_cast<const uint8_t*>(lying), reinterpret_cast<const uint8_t*>(lying) + 8);
    std::vector<uint8_t> noise(4000);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (uint8_t& b : noise) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    // 523 is one byte short of a header. The count 0x10000000 fails at the second item, and the
    // cut item leaves 6 bytes where 8 are needed. The unknown printer parses well and fails only
    // when the printer is opened.
    const Case cases[] = {
        { "empty file", {}, "0 bytes, shorter than its 524-byte header" },
        { "shorter than the header", std::vector<uint8_t>(523, 1), "523 bytes, shorter than its 524-byte header" },
        { "random bytes", noise, "its items run past its end" },
        { "item count far beyond the file", DataFile().item(0x400, 1).finish(0x10000000), "its items run past its end" },
        { "an item cut in the middle", [] { auto b = DataFile().item(0x400, 1).finish(); b.resize(b.size() - 2); return b; }(),
          "its items run past its end" },
        { "a text length past the end", huge_text, "its items run past its end" },
        { "an unknown printer", DataFile(kDriverData, "Nobody").item(0x400, 1).finish(), "no printer named \"Nobody\"" },
    };
    for (const Case& k : cases) {
        std::filesystem::remove(log);
        write(kDataFile, k.bytes);
        const Outcome outcome = run_here(kDataFile);
        EXPECT_EQ(outcome.exit_code, 1) << k.what;
        EXPECT_TRUE(says_one_line(outcome, k.says)) << k.what;
        EXPECT_FALSE(exists(kDataFile)) << k.what;
        EXPECT_FALSE(printed()) << k.what;
    }
    // A data file that does not exist is made and removed again.
    Outcome missing = run_here("C:\\sheet\\missing.dat");
    EXPECT_EQ(missing.exit_code, 1);
    // The program creates the file by opening it, so the complaint is about an empty file rather
    // than a missing one.
    EXPECT_TRUE(says_one_line(missing, "0 bytes"));
    EXPECT_FALSE(exists("C:\\sheet\\missing.dat"));
    // What cannot be opened is not removed: a folder, or a file in a folder
    // that does not exist.
    struct Unopened {
        const char* path;
        const char* says;
    } unopened[] = {
        { "C:\\sheet", "access denied" },
        { "C:\\nowhere\\status.dat", "its folder does not exist" },
    };
    for (const Unopened& u : unopened) {
        const Outcome outcome = run_here(u.path);
        EXPECT_EQ(outcome.exit_code, 1) << u.path;
        // Two checks on the same line: one for the path it names, one for the reason it gives.
        EXPECT_TRUE(says_one_line(outcome, std::string("cannot open the data file ") + u.path)) << u.path;
        EXPECT_TRUE(says_one_line(outcome, u.says)) << u.path;
        EXPECT_FALSE(printed()) << u.path;
    }
    EXPECT_TRUE(fs::is_directory(vl::host_path("C:\\sheet")));
    // The program itself ends with the code: a failed run is seen by whoever started it.
    write(kDataFile, DataFile(kDriverData, "Nobody").finish());
    EXPECT_EQ(run_program(kDataFile), 1);
    EXPECT_FALSE(exists(kDataFile));
}

// Pins the border of the path buffer from both sides: 239 characters print and the file goes, 240
// are refused and the file stays.
TEST_F(Sheet, CommandLineLongerThan239CharactersEndsAtOnce)
{
    // Paths of exactly 239 and 240 characters.
    for (size_t length : { size_t(239), size_t(240) }) {
        std::string dir = "C:\\sheet\\" + std::string(100, 'd');
        // The folder has 9 + 100 = 109 characters, so with the separator the name gets 129 or 130.
        std::string path = dir + "\\" + std::string(length - dir.size() - 1, 'f');
        ASSERT_EQ(path.size(), length);
        fs::create_directories(vl::host_path(dir));
        std::filesystem::remove(log);
        write(path, DataFile().item(0x400, 7).finish());
        const Outcome outcome = run_here(path);
        // The longer path is refused before the file is opened, and only an opened file is
        // removed.
        EXPECT_EQ(exists(path), length == 240) << length;
        EXPECT_EQ(printed(), length == 239) << length;
        EXPECT_EQ(outcome.exit_code, length == 239 ? 0 : 1) << length;
        if (length == 240) {
            EXPECT_TRUE(says_one_line(outcome, "has 240 characters; at most 239 fit"));
        }
    }
}

// The module's path can be worked out here but the module cannot be loaded, so the paper item
// yields nothing and the item after it is still drawn.
TEST_F(Sheet, MissingModelModuleLeavesOnlyThePaperUndrawn)
{
    // A driver data file naming the module, with no module beside it.
    fs::create_directories(vl::host_path("C:\\other"));
    std::ofstream(vl::host_path("C:\\other\\VLSPDAT1.DAT"))
        << "[User Mode Printer Driver Information]\nSplResourceModule=VLMODRES.DLL\n";
    write(kDataFile, DataFile("C:\\other\\VLSPDAT1.DAT").item(0x300, 14).item(0x400, 5).finish());
    run_here(kDataFile);
    EXPECT_FALSE(exists(kDataFile));
    std::vector<Drawn> t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "5%");
}

TEST_F(Sheet, FailedDocumentStartShowsTheErrorBoxAndCleansUp)
{
    fs::create_directories(root.path() + "/spool");
    // An ordinary file under the printer's name blocks its spool folder, which makes the start of
    // the document fail.
    std::ofstream(root.path() + "/spool/" + kPrinter) << "a file where the folder should be";
    vl::clear_message_box_calls();
    // Answers the box at once, so the run does not wait for a user.
    vl::set_message_box_responder([](const vl::MessageBoxCall&) { return IDOK; });
    write(kDataFile, DataFile().item(0x400, 1).finish());
    const Outcome outcome = run_here(kDataFile);
    // Put back before the checks, so a failed assertion cannot leave the responder in place for
    // other tests.
    vl::set_message_box_responder(nullptr);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(says_one_line(outcome, "the printer \"VALTO TN-500\" did not take the sheet"));
    EXPECT_FALSE(exists(kDataFile));
    EXPECT_FALSE(printed());
    std::vector<vl::MessageBoxCall> calls = vl::message_box_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].text, "StartDoc() Error Return\n");
    EXPECT_EQ(calls[0].caption, "Error");
    EXPECT_EQ(calls[0].flags, UINT(MB_OK));
}

// These functions need no printer or files, so the test runs without the fixture.
TEST(SheetRules, DateCodeAndProgramStrings)
{
    EXPECT_EQ(sheet::date_code(20001231), "IA310C");
    // The month 01 prints as a single 1, without a leading zero.
    EXPECT_EQ(sheet::date_code(20090105), "IA0591");
    EXPECT_EQ(sheet::date_code(4294967295u), "IA72460"); // ten digits: d5 d6 = 96, hex 60
    // Seven digits, one short of the fewest that are accepted.
    EXPECT_FALSE(sheet::date_code(1234567));
    EXPECT_STREQ(sheet::program_string(514), "5分");
    EXPECT_STREQ(sheet::program_string(258), "ニブル");
    // 512 lies in the gap between the ids 259 and 513, so it must not match a neighbour.
    EXPECT_EQ(sheet::program_string(512), nullptr);
}

} // namespace
