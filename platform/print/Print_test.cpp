// Printer drawing contexts: page geometry from the device settings, the
// document calls and the PNG and PDF pages in the spool folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vl/core.h"
#include "vl/print.h"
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
    ::setenv("VALTO_PRINT_LOG", log.c_str(), 1);
    HDC dc = CreateDCA(nullptr, "Office", nullptr, nullptr);
    ::unsetenv("VALTO_PRINT_LOG");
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
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
    EXPECT_NE(pdf.find("/MediaBox [0 0 595.20 841.68]"), std::string::npos);
    EXPECT_NE(pdf.find("/Width 2480 /Height 3507"), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    // The cross-reference table points at each object.
    size_t xref = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
    EXPECT_EQ(pdf.compare(xref, 4, "xref"), 0);
    size_t first = std::stoul(pdf.substr(xref + 29, 10));
    EXPECT_EQ(pdf.compare(first, 7, "1 0 obj"), 0);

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

} // namespace
