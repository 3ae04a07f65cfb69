// FindResourceA, LoadResource, SizeofResource and LoadStringA on test modules
// built from small scripts, including damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/resource.h"

namespace {

// Runs the resource functions on small DLLs from the test module directory, and on the program
// itself. Loaded keeps a module in memory for the length of a test, and load_string wraps
// LoadStringA with a check that holds for every call. The tests go from sound modules, through one
// without resources, to damaged ones, where lookups must fail cleanly. Error codes are read
// straight after the call that failed, before another call can replace them.
std::string module_path(const char* name)
{
    return std::string(VALTO_TEST_MODULES) + "/" + name;
}

// Holds one load of a module and gives it back when the test's scope ends, including when an
// ASSERT leaves the test early. Handles, resource pointers and strings in use must not outlive it.
class Loaded {
public:
    explicit Loaded(const char* name) : m_module(LoadLibraryA(module_path(name).c_str())) { }
    ~Loaded()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    HMODULE get() const { return m_module; }

private:
    HMODULE m_module;
};

// Returns the text and, through result, the count LoadStringA gave, which must equal the length up
// to the terminator. The buffer is filled with 0x7F first, so a zero byte found within size was
// written by the call.
std::string load_string(HMODULE module, UINT id, int size = 256, int* result = nullptr)
{
    std::vector<char> buffer(size_t(size) + 1, '\x7F');
    int n = LoadStringA(module, id, buffer.data(), size);
    if (result)
        *result = n;
    EXPECT_EQ(size_t(n), std::strlen(buffer.data()));
    return std::string(buffer.data());
}

TEST(LoadString, ReadsEachStringOfTheBlocks)
{
    Loaded m("RESTEST.DLL");
    // A null handle stands for the program itself in these functions, so a failed load would
    // otherwise search the wrong resources.
    ASSERT_NE(m.get(), nullptr);
    struct Case {
        UINT id;
        std::string text;
    };
    // Ids 0 to 15 share the first block and 16 opens the second, so 15 and 16 test both sides of
    // the boundary.
    const Case cases[] = {
        { 1, "Hello" },
        { 2, "Tab\there \"quoted\" \"doubled\" back\\slashA" },
        { 15, "last of block" },
        { 16, "first of block 2" },
        { 0, "" }, // a hole in a block
        { 3, "" },
        { 17, "" },
        { 999, "" }, // no block at all
        // CP932: half-width katakana are single bytes, kanji double.
        { 10016, "\xCA\xB6\xDE\xB7 100 x 148 mm" },
        { 10020, "\xD5\xB0\xBB\xDE\xB0\x92\xE8\x8B\x60\xBB\xB2\xBD\xDE" },
    };
    for (const Case& c : cases) {
        // Starts at -1, so that the 0 expected for a missing string is seen to come from the call.
        int n = -1;
        EXPECT_EQ(load_string(m.get(), c.id, 256, &n), c.text) << "string " << c.id;
        // The count is in CP932 bytes, not characters: string 10020 has 11 characters but returns
        // 13.
        EXPECT_EQ(n, int(c.text.size())) << "string " << c.id;
    }
}

TEST(LoadString, TruncatesToTheBufferAndKeepsDoubleByteCharactersWhole)
{
    Loaded m("RESTEST.DLL");
    struct Case {
        UINT id;
        int size;
        std::string text;
    };
    // The size includes the terminator: 4 leaves room for "Hel", 1 for nothing, and 6 fits "Hello"
    // exactly. With 8, seven bytes are free, just enough for five single bytes and one kanji.
    const Case cases[] = {
        { 1, 4, "Hel" },
        { 1, 1, "" },
        { 1, 6, "Hello" },
        // Five single bytes, then the lead byte of a kanji: the kanji does
        // not fit in 6 bytes and is left out whole.
        { 10020, 7, "\xD5\xB0\xBB\xDE\xB0" },
        { 10020, 8, "\xD5\xB0\xBB\xDE\xB0\x92\xE8" },
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(load_string(m.get(), c.id, c.size, &n), c.text) << c.id << "/" << c.size;
        EXPECT_EQ(n, int(c.text.size()));
    }
}

TEST(FindResource, ByNumberNameAndNumericType)
{
    Loaded m("RESTEST.DLL");
    const unsigned char table[] = { 0x18, 0, 0, 0, 0x58, 0x02, 'A', '4', 'x', 0, 7, 0, 0xFF, 0xFF };
    // One resource asked for in three ways: by integers, by "#" texts, and by a mix of the two.
    // The pairs hold the name first, as FindResourceA takes them.
    for (auto [name, type] : { std::pair<LPCSTR, LPCSTR> { MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(513) },
                               { "#1025", "#513" }, { MAKEINTRESOURCEA(1025), "#513" } }) {
        HRSRC found = FindResourceA(m.get(), name, type);
        ASSERT_NE(found, nullptr);
        // Asserted before the comparison, so that memcmp cannot run past a shorter resource.
        ASSERT_EQ(SizeofResource(m.get(), found), sizeof table);
        HGLOBAL data = LoadResource(m.get(), found);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(LockResource(data), table, sizeof table), 0);
        EXPECT_FALSE(FreeResource(data));
    }
    HRSRC rc = FindResourceA(m.get(), MAKEINTRESOURCEA(7), RT_RCDATA);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(SizeofResource(m.get(), rc), 6u);
    // FindResourceExA takes the type before the name, the reverse of FindResourceA.
    EXPECT_NE(FindResourceExA(m.get(), RT_RCDATA, MAKEINTRESOURCEA(7), 0x0409), nullptr);
    // Type and name exist and only the language is missing, which is what the error code must say.
    EXPECT_EQ(FindResourceExA(m.get(), RT_RCDATA, MAKEINTRESOURCEA(7), 0x0411), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(FindResource, MissingTypeOrNameFailsWithItsCode)
{
    Loaded m("RESTEST.DLL");
    // The code names the first level that is missing: here the type, and below a name under a type
    // that exists.
    EXPECT_EQ(FindResourceA(m.get(), MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(600)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceA(m.get(), MAKEINTRESOURCEA(1026), MAKEINTRESOURCEA(513)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // No number follows the "#", so this is looked up as a text name.
    EXPECT_EQ(FindResourceA(m.get(), "#x1", MAKEINTRESOURCEA(513)), nullptr);
    // An empty name is turned into the single character U+FFFF, which matches no entry here.
    EXPECT_EQ(FindResourceA(m.get(), "", MAKEINTRESOURCEA(513)), nullptr);
    // The address of a local object lies in no entry list. The handle is checked by address alone,
    // so it is refused without being read through.
    EXPECT_EQ(LoadResource(m.get(), reinterpret_cast<HRSRC>(&m)), nullptr);
    EXPECT_EQ(SizeofResource(m.get(), nullptr), 0u);
}

TEST(FindResource, DialogTemplateReadsBack)
{
    Loaded m("RESTEST.DLL");
    HRSRC found = FindResourceA(m.get(), MAKEINTRESOURCEA(102), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    vl::DialogTemplate dialog;
    // The template is parsed in place in the module's resources, so m must still be loaded here.
    ASSERT_TRUE(vl::parse_dialog_template(LockResource(LoadResource(m.get(), found)), SizeofResource(m.get(), found),
                                          dialog));
    EXPECT_FALSE(dialog.extended);
    EXPECT_EQ(dialog.style, 0x80C800C0u); // DS_MODALFRAME|WS_POPUP|WS_SYSMENU + WS_CAPTION + DS_SETFONT
    EXPECT_EQ(dialog.title, u"Status");
    EXPECT_EQ(dialog.point_size, 9);
    EXPECT_EQ(dialog.font_face, u"MS UI Gothic");
    ASSERT_EQ(dialog.items.size(), 4u);
    EXPECT_EQ(dialog.items[0].text.text, u"Label");
    EXPECT_EQ(dialog.items[0].window_class.ordinal, 0x82);
    EXPECT_EQ(dialog.items[0].style, 0x50020000u);
    EXPECT_EQ(dialog.items[1].id, 1u);
    EXPECT_EQ(dialog.items[1].style, 0x50010001u);
    EXPECT_EQ(dialog.items[2].style, 0x50010080u); // border cleared, autohscroll set
    // This item's text is a resource number instead of a caption, so the ordinal is set and not
    // the text.
    EXPECT_TRUE(dialog.items[3].text.is_ordinal());
    EXPECT_EQ(dialog.items[3].text.ordinal, 585);
    EXPECT_EQ(dialog.items[3].style, 0x5000000Eu);
}

TEST(Resources, ModuleWithoutResourcesFindsNothing)
{
    Loaded m("RESPLAIN.DLL");
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(FindResourceA(m.get(), MAKEINTRESOURCEA(1), RT_RCDATA), nullptr);
    int n = -1;
    // LoadStringA empties the buffer before it searches, so a failed call still leaves a valid
    // empty string.
    EXPECT_EQ(load_string(m.get(), 1, 16, &n), "");
    EXPECT_EQ(n, 0);
}

// A damaged resource section yields nothing at all, and nothing is read
// outside it (the sanitizers watch).
TEST(Resources, DamagedSectionsFailEveryLookup)
{
    // The modules themselves must load; only their resources are damaged. As parse_res lists
    // nothing once it meets damage, dialogs, tables and strings must all fail alike.
    for (const char* name : { "RESTRUNC.DLL", "RESOUTSD.DLL", "RESHEADR.DLL" }) {
        Loaded m(name);
        ASSERT_NE(m.get(), nullptr) << name;
        EXPECT_EQ(FindResourceA(m.get(), MAKEINTRESOURCEA(102), RT_DIALOG), nullptr) << name;
        EXPECT_EQ(FindResourceA(m.get(), MAKEINTRESOURCEA(1025), MAKEINTRESOURCEA(513)), nullptr) << name;
        int n = -1;
        EXPECT_EQ(load_string(m.get(), 1, 16, &n), "") << name;
        EXPECT_EQ(n, 0);
    }
}

TEST(Resources, StringBlockShorterThanItsCountsStopsAtTheDamage)
{
    Loaded m("RESSHORT.DLL");
    ASSERT_NE(m.get(), nullptr);
    // String 0 comes before the damage. The later ones in its block are reached by skipping from
    // the start, so they fail, while 16 is in a block of its own and still reads.
    EXPECT_EQ(load_string(m.get(), 0), "a");
    for (UINT id : { 1u, 2u, 15u })
        EXPECT_EQ(load_string(m.get(), id), "") << id;
    EXPECT_EQ(load_string(m.get(), 16), "b");
}

TEST(Resources, TheProgramsOwnResources)
{
    // Null and the handle from GetModuleHandleA(nullptr) must both reach the program's own
    // resources.
    for (HMODULE program : { HMODULE(nullptr), GetModuleHandleA(nullptr) }) {
        EXPECT_EQ(load_string(program, 1), "from the program");
        HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(5), RT_RCDATA);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(SizeofResource(program, found), 6u);
    }
}

TEST(Resources, CurrentResourceHandleIsKept)
{
    Loaded m("RESTEST.DLL");
    HMODULE before = vl::current_resource_handle();
    vl::set_current_resource_handle(m.get());
    EXPECT_EQ(load_string(vl::current_resource_handle(), 1), "Hello");
    // Put back before m unloads its module, so that the current handle does not name a module that
    // is gone.
    vl::set_current_resource_handle(before);
}

} // namespace
