// Surfaces and their PNG files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "GdiTesting.h"

namespace {

// The process id keeps test processes that run at the same time from sharing a file.
std::string temp_file(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)).string();
}

TEST(Surface, PixelsResizeAndBounds)
{
    vl::Surface s(3, 2, 0x010203);
    s.set_color(2, 1, RGB(0x10, 0x20, 0x30));
    // A COLORREF has red in its low byte and the surface has it in the third, so this checks that
    // the channels are swapped.
    EXPECT_EQ(s.xrgb(2, 1), 0x102030u);
    EXPECT_EQ(s.color(2, 1), RGB(0x10, 0x20, 0x30));
    s.set_xrgb(5, 5, 1); // ignored
    EXPECT_EQ(s.xrgb(-1, 0), 0u);
    s.resize(4, 1, 0xFFFFFF);
    EXPECT_EQ(s.width(), 4);
    EXPECT_EQ(s.height(), 1);
    EXPECT_EQ(s.xrgb(0, 0), 0x010203u);
    EXPECT_EQ(s.xrgb(3, 0), 0xFFFFFFu);
}

TEST(Surface, PngRoundTrip)
{
    vl::Surface s(5, 3, 0);
    // The factors keep each channel within its byte: red reaches 0xCC, green 0x88 and blue 0x29. A
    // swap of channels, rows or columns would therefore show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            s.set_xrgb(x, y, uint32_t(x * 0x330000 + y * 0x004411 + 7));
    std::string path = temp_file("round.png");
    ASSERT_TRUE(vl::write_png(s, path));
    vl::Surface back;
    ASSERT_TRUE(vl::read_png(path, back));
    EXPECT_TRUE(back == s);
    std::filesystem::remove(path);

    // Not a PNG, a cut-off PNG, a missing file, an empty surface.
    std::string junk = temp_file("junk.png");
    {
        std::ofstream(junk) << "not a png at all";
    }
    EXPECT_FALSE(vl::read_png(junk, back));
    ASSERT_TRUE(vl::write_png(s, path));
    // A PNG signature and header chunk take 33 bytes, so 40 cuts into what follows. The file
    // passes the signature test and fails inside libpng, through its error jump.
    std::filesystem::resize_file(path, 40);
    EXPECT_FALSE(vl::read_png(path, back));
    EXPECT_TRUE(back == s); // untouched by the failures
    EXPECT_FALSE(vl::read_png(temp_file("missing.png"), back));
    EXPECT_FALSE(vl::write_png(vl::Surface(), path));
    EXPECT_FALSE(vl::write_png(s, "/nonexistent-folder/x.png"));
    std::filesystem::remove(path);
    std::filesystem::remove(junk);
}

} // namespace
