// GetFileVersionInfo* and VerQueryValueA on module files read from disk, the
// way the version dialog reads a component's product version.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/resource.h"
#include "vl/test_root.h"

namespace {

std::string module_path(const char* name)
{
    return std::string(VALTO_TEST_MODULES) + "/" + name;
}

// Asks for the size first and fetches the block second, because the buffer has to be allocated by
// the caller. A file without version data yields an empty vector, which the callers test for
// instead of an error code.
std::vector<uint8_t> version_block(const std::string& path)
{
    // Starts at a non-zero value so that the check after the call proves the call itself stored 0.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0)
        return {};
    std::vector<uint8_t> block(size);
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    return block;
}

// The product version lookup: the first translation, then the string.
bool product_version(const std::string& path, std::string& out)
{
    std::vector<uint8_t> block = version_block(path);
    if (block.empty())
        return false;
    void* value = nullptr;
    UINT length = 0;
    // A translation is a pair of 16-bit numbers, language then code page, so fewer than 4 bytes
    // could not be read as one.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return false;
    auto* pair = static_cast<const uint16_t*>(value);
    char query[64];
    // Both numbers are printed as four hex digits with leading zeros: language 0x0411 and code
    // page 1200 (0x04B0) select the table 041104B0.
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\ProductVersion", pair[0], pair[1]);
    if (!VerQueryValueA(block.data(), query, &value, &length))
        return false;
    // Assigned only after both lookups succeeded, so a caller's string keeps its old content on
    // failure.
    out = static_cast<const char*>(value);
    // The reported length of a string value counts its terminating zero: "3.10" gives 5.
    EXPECT_EQ(length, out.size() + 1);
    return true;
}

TEST(Version, FixedInfoTranslationAndStrings)
{
    std::vector<uint8_t> block = version_block(module_path("RESTEST.DLL"));
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, 52u);
    auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(fixed->dwFileOS, 0x00040004u);
    EXPECT_EQ(fixed->dwFileType, 2u); // VFT_DLL

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const uint16_t*>(value)[0], 0x0411);
    EXPECT_EQ(static_cast<const uint16_t*>(value)[1], 1200);

    std::string version;
    ASSERT_TRUE(product_version(module_path("RESTEST.DLL"), version));
    EXPECT_EQ(version, "3.10");
    // Keys compare without regard to case.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\stringfileinfo\\041104b0\\companyname", &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), "VALTO");
    // value and length still hold the company name from the lookup before, so the null and 0
    // checked next show that a failed query clears both.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\041104B0\\FileVersion", &value, &length));
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);
    // Same code page but another language: the query must not fall back to the table that does
    // exist.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductVersion", &value, &length));
}

TEST(Version, NoTranslationTableFailsTheLookup)
{
    std::vector<uint8_t> block = version_block(module_path("RESNOVER.DLL"));
    // The module does have a version block, so the failures below come from the absent translation
    // table and not from an absent resource.
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    // A marker value: it must survive, since product_version writes its result only on success.
    std::string version = "unchanged";
    EXPECT_FALSE(product_version(module_path("RESNOVER.DLL"), version));
    EXPECT_EQ(version, "unchanged");
}

TEST(Version, FilesWithoutVersionGiveSizeZero)
{
    vl::testing::TempRoot root;
    std::string text = root.path() + "/plain.txt";
    FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a module", f);
    std::fclose(f);
    struct Case {
        std::string path;
        DWORD error;
    };
    // Size 0 alone does not say why, so each case also pins the last error. The codes tell a
    // missing file from a file that is no module, and both from a module whose resource lookup
    // fails.
    const Case cases[] = {
        { module_path("RESPLAIN.DLL"), ERROR_RESOURCE_DATA_NOT_FOUND },
        { module_path("RESSHORT.DLL"), ERROR_RESOURCE_TYPE_NOT_FOUND },
        { module_path("RESTRUNC.DLL"), ERROR_RESOURCE_DATA_NOT_FOUND },
        { root.path() + "/missing.dll", ERROR_FILE_NOT_FOUND },
        { text, ERROR_BAD_FORMAT },
    };
    for (const Case& c : cases) {
        DWORD handle = 0;
        EXPECT_EQ(GetFileVersionInfoSizeA(c.path.c_str(), &handle), 0u) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

// Damaged module files: the ELF headers are checked before anything is read
// through them, so every one of these gives 0 (the sanitizers watch).
TEST(Version, DamagedModuleFilesGiveSizeZero)
{
    vl::testing::TempRoot root;
    std::ifstream in(module_path("RESTEST.DLL"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header fields patched below end at byte 0x3F at the latest, so more than 64 bytes keeps
    // every patch in bounds and makes the cut to 64 bytes a real shortening.
    ASSERT_GT(original.size(), 64u);
    // Byte 4 of an ELF file is its class, where 2 means 64-bit. The class moves the later header
    // fields and widens the section header offset from 4 to 8 bytes.
    bool wide = original[4] == 2;
    // Stores the lowest byte first, as a little-endian ELF file does: 0xFFF0 with width 2 becomes
    // F0 FF.
    auto put = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The inverse of put: it starts at the highest byte and shifts each lower one in behind it.
    auto get = [](const std::vector<uint8_t>& b, size_t at, int width) {
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i)
            v = (v << 8) | b[at + size_t(i)];
        return v;
    };
    size_t shoff_at = wide ? 0x28 : 0x20, shnum_at = wide ? 0x3C : 0x30, shstrndx_at = wide ? 0x3E : 0x32;
    // Read from the undamaged bytes. Cutting 10 bytes after this offset leaves even the first
    // section header incomplete, as one takes 40 or 64 bytes.
    uint64_t shoff = get(original, shoff_at, wide ? 8 : 4);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Each entry breaks one thing only, so a failure names its cause. The lambdas capture the
    // offsets and helpers by reference, so they must not outlive this test body.
    const std::vector<Case> cases = {
        { "cut after the header", [](std::vector<uint8_t>& b) { b.resize(64); } },
        { "cut inside the section headers", [&](std::vector<uint8_t>& b) { b.resize(size_t(shoff) + 10); } },
        { "section headers past the end", [&](std::vector<uint8_t>& b) { put(b, shoff_at, b.size() + 100, wide ? 8 : 4); } },
        { "huge section count", [&](std::vector<uint8_t>& b) { put(b, shnum_at, 0xFFFF, 2); } },
        { "name table index out of range", [&](std::vector<uint8_t>& b) { put(b, shstrndx_at, 0xFFF0, 2); } },
        { "big-endian", [](std::vector<uint8_t>& b) { b[5] = 2; } },
        { "unknown class", [](std::vector<uint8_t>& b) { b[4] = 7; } },
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damage does not add up from one case to the next.
        std::vector<uint8_t> bytes = original;
        c.damage(bytes);
        std::string path = root.path() + "/damaged.dll";
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written out before the size is asked for. The same path is truncated and reused each
        // time.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   std::streamsize(bytes.size()));
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u) << c.name;
    }
}

TEST(Version, ShortBufferIsRefused)
{
    std::string path = module_path("RESTEST.DLL");
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    // One byte less than the reported size tests the exact limit.
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

} // namespace
