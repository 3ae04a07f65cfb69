// The English and Japanese resource libraries read through the platform's
// calls the way the status window reads them: every string, dialog control,
// picture, accelerator and help page it asks for by number is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vl/core.h"
#include "vl/files.h"
#include "vl/gdi.h"
#include "vl/module.h"
#include "vl/profile.h"
#include "vl/resource.h"
#include "vl/test_root.h"
#include "vl/winstyles.h"

namespace {

// The status codes the window shows a text for (string 2000 + code).
const int kStatusCodes[] = {1000, 1001, 1010, 1020, 2010, 2020, 2040, 3000, 3010, 3020, 4000, 4010, 4030, 4031,
    4032, 5000, 5010, 5020, 5030, 5040, 5050, 5060, 6000, 6010, 6020, 6030, 6990, 7000};

// The parameter each test in the suite runs with. The language id also steers what a test expects,
// such as the language the string block is looked up under and whether the texts hold double-byte
// characters.
struct Library {
    const char* file;
    WORD language;
};
// 0x0409 is United States English and 0x0411 is Japanese, as the platform numbers its languages.
const Library kLibraries[] = {{"VLWCHENG.DLL", 0x0409}, {"VLWCHJPN.DLL", 0x0411}};

// Loads one library before each test and unloads it afterwards, so no test depends on a module
// another one left open. The helpers read through that module and return copies, which stay valid
// after the library is freed.
class LangLibrary : public ::testing::TestWithParam<Library> {
protected:
    void SetUp() override
    {
        module = LoadLibraryA(GetParam().file);
        // A failed assertion here skips the test body, so the helpers can rely on a loaded module.
        // TearDown still runs in that case, which is why it checks the handle before freeing it.
        ASSERT_NE(module, nullptr) << GetParam().file;
    }
    void TearDown() override
    {
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }

    // Copies a resource's bytes out of the module. A resource that cannot be found or locked gives
    // an empty vector, so callers test for empty before they index into the result.
    std::vector<uint8_t> resource(LPCSTR type, int name)
    {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(name), type);
        if (!found)
            return {};
        DWORD size = SizeofResource(module, found);
        auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
        return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
    }
    // A missing string and an empty one both come back as "", because LoadStringA returns 0 for
    // either. The length it returns is used for the copy, and a text longer than 1099 bytes is cut
    // to fit the buffer.
    std::string string(UINT id)
    {
        char buffer[1100];
        int n = LoadStringA(module, id, buffer, sizeof buffer);
        return std::string(buffer, size_t(n > 0 ? n : 0));
    }
    // The check cannot be a fatal one, since those work only in functions returning void. After a
    // failed parse the caller therefore goes on with whatever the template holds and must expect
    // controls to be absent.
    vl::DialogTemplate dialog(int number)
    {
        vl::DialogTemplate out;
        auto bytes = resource(RT_DIALOG, number);
        EXPECT_TRUE(vl::parse_dialog_template(bytes.data(), bytes.size(), out)) << "dialog " << number;
        return out;
    }

    HMODULE module = nullptr;
};

// Returns the first control with the number, or null when there is none. The pointer refers into
// the template's own item list, so the template must outlive it.
const vl::DialogItem* item(const vl::DialogTemplate& t, uint32_t id)
{
    for (const auto& i : t.items)
        if (i.id == id)
            return &i;
    return nullptr;
}

// Reads a little-endian 16-bit value: bytes 0x09, 0x04 give 0x0409. The checked access throws past
// the end, which fails the test instead of reading foreign memory.
uint16_t word(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }

TEST_P(LangLibrary, HoldsEveryStringTheWindowLoads)
{
    std::vector<UINT> ids{1000, 1100, 1130, 1131, 1223, 1228, 1229, 1720, 1770, 2001, 2002, 2101, 2102};
    for (UINT id = 1001; id <= 1004; ++id)
        ids.push_back(id);
    for (UINT id = 1233; id <= 1237; ++id)
        ids.push_back(id);
    for (UINT id = 1501; id <= 1526; ++id)
        ids.push_back(id);
    for (UINT id = 1610; id <= 1616; ++id)
        ids.push_back(id);
    for (UINT id = 1701; id <= 1740; ++id)
        ids.push_back(id);
    for (UINT id = 1730; id <= 1734; ++id)
        ids.push_back(id);
    // A status text is numbered 2000 above its code, so code 1000 is string 3000 and code 7000 is
    // string 9000.
    for (int code : kStatusCodes)
        ids.push_back(UINT(2000 + code));
    for (UINT id : ids) {
        std::string text = string(id);
        // An empty or single-blank status text would make the window show
        // "unknown status" instead.
        EXPECT_FALSE(text.empty() || text == " ") << GetParam().file << " string " << id;
    }
    EXPECT_EQ(string(1000), "4");
}

TEST_P(LangLibrary, FormatTextsTakeExactlyOneName)
{
    for (int code : kStatusCodes) {
        std::string text = string(UINT(2000 + code));
        size_t percents = 0;
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1))
            ++percents;
        // Codes 6010 and 6030, strings 8010 and 8030, are the two formats. Exactly one percent
        // sign together with a "%s" means that sign belongs to the "%s"; a second placeholder or
        // an escaped "%%" would raise the count and fail.
        bool is_format = code == 6010 || code == 6030;
        EXPECT_EQ(percents, is_format ? 1u : 0u) << "string " << 2000 + code;
        if (is_format) {
            EXPECT_NE(text.find("%s"), std::string::npos) << "string " << 2000 + code;
        }
    }
}

TEST_P(LangLibrary, StatusDialogHasTheInventoryAndACompactTop)
{
    auto t = dialog(102);
    const uint32_t inventory[] = {1, 210, 212, 214, 215, 216, 241, 300, 301, 302, 303, 307, 308, 312, 313, 330,
        331, 335, 339, 363, 364, 380, 381, 382, 383};
    for (uint32_t id : inventory)
        EXPECT_NE(item(t, id), nullptr) << "control " << id;
    // The checks below use the result of item() without testing for null, so the test has to stop
    // here once a control is missing.
    if (::testing::Test::HasFailure())
        return;

    // Widens the plain ASCII name character by character to compare it with the template's 16-bit
    // text. The comparison is case-sensitive.
    auto class_is = [](const vl::DialogItem* i, const char* name) {
        return std::u16string(name, name + std::strlen(name)) == i->window_class.text;
    };
    EXPECT_TRUE(class_is(item(t, 210), "BMP256Ctrl"));
    for (uint32_t id : {312u, 313u, 339u})
        EXPECT_TRUE(class_is(item(t, id), "LevelGauge")) << id;
    EXPECT_TRUE(class_is(item(t, 364), "LevelImageCtrl"));
    // Predefined window classes are stored as a number instead of a name: 0x80 is the button class
    // and 0x81 the edit class.
    EXPECT_EQ(item(t, 214)->window_class.ordinal, 0x80);
    // The low four bits of a button's style hold one type value, not separate flags, so they are
    // masked out and compared as a whole. The edit styles further down are real flags and are
    // tested as bits.
    EXPECT_EQ(item(t, 214)->style & 0xF, uint32_t(BS_OWNERDRAW));
    EXPECT_EQ(item(t, 1)->style & 0xF, uint32_t(BS_DEFPUSHBUTTON));
    EXPECT_EQ(item(t, 212)->window_class.ordinal, 0x81);
    EXPECT_EQ(item(t, 212)->style & (ES_MULTILINE | ES_READONLY), uint32_t(ES_MULTILINE | ES_READONLY));
    for (uint32_t id : {300u, 330u})
        EXPECT_EQ(item(t, id)->style & 0xF, uint32_t(BS_GROUPBOX)) << id;

    // The compact form keeps everything down to button 214 plus a margin:
    // the animation, the text, OK, the action buttons (the popup must offer
    // them) and the help and details buttons lie above that cut, and every
    // detail control below it.
    const auto* details = item(t, 214);
    // Were button 214 at y 120 with height 14, the cut would be 134: the upper controls would have
    // to end at 134 or above, and the detail controls to start at 139 or below.
    int cut = details->y + details->cy;
    for (uint32_t id : {1u, 210u, 212u, 215u, 241u, 380u, 381u, 383u})
        EXPECT_LE(item(t, id)->y + item(t, id)->cy, cut) << id;
    for (uint32_t id : {300u, 301u, 302u, 303u, 307u, 308u, 312u, 313u, 330u, 331u, 335u, 339u, 363u, 364u, 382u})
        EXPECT_GT(item(t, id)->y, cut + 4) << id;
    // The detail controls lie inside the dialog.
    for (const auto& i : t.items) {
        EXPECT_LE(i.x + i.cx, t.cx) << i.id;
        EXPECT_LE(i.y + i.cy, t.cy) << i.id;
    }
}

TEST_P(LangLibrary, HelpAndVersionDialogs)
{
    auto help = dialog(103);
    for (uint32_t id : {230u, 231u, 232u, 233u, 242u, 1u})
        EXPECT_NE(item(help, id), nullptr) << "help control " << id;
    auto version = dialog(104);
    for (uint32_t id : {289u, 290u, 291u, 292u, 293u, 1u})
        EXPECT_NE(item(version, id), nullptr) << "version control " << id;
    // Each value has a label on its line.
    for (uint32_t id = 289; id <= 293; ++id) {
        const auto* value = item(version, id);
        // An absent value has already been reported by the loop above; skipping it only avoids
        // using a null pointer.
        if (!value)
            continue;
        // A label is another control with text, at the same y and further left.
        bool labelled = false;
        for (const auto& i : version.items)
            labelled = labelled || (i.id != id && i.y == value->y && i.x < value->x && !i.text.text.empty());
        EXPECT_TRUE(labelled) << id;
    }
}

TEST_P(LangLibrary, AcceleratorsReachTheWindowCommands)
{
    auto table = resource(RT_ACCELERATOR, 90);
    ASSERT_FALSE(table.empty());
    // Accelerator entries are 8 bytes each: flags, key, command number at offset 4, and padding.
    // The set merges several keys that lead to the same command.
    ASSERT_EQ(table.size() % 8, 0u);
    std::set<int> commands;
    for (size_t at = 0; at < table.size(); at += 8)
        commands.insert(word(table, at + 4));
    // The flags byte of the final entry carries 0x80 to mark the end of the table. The check for
    // an empty table above keeps this index from wrapping around.
    EXPECT_EQ(table[table.size() - 8] & 0x80, 0x80) << "last entry flag";
    for (int command : {91, 215, 912})
        EXPECT_TRUE(commands.count(command)) << command;
}

TEST_P(LangLibrary, IconHasBothSizes)
{
    auto group = resource(RT_GROUP_ICON, 621);
    ASSERT_GE(group.size(), 6u);
    ASSERT_EQ(word(group, 4), 2);
    // The group is a 6-byte header, with the image count at offset 4, followed by 14-byte entries.
    // Each entry starts with the width and has the number of its icon resource at offset 12, so
    // the two numbers are at offsets 18 and 32.
    ASSERT_GE(group.size(), 6u + 2 * 14);
    std::set<int> sizes{group[6], group[6 + 14]};
    EXPECT_EQ(sizes, (std::set<int>{16, 32}));
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(resource(RT_ICON, word(group, 6 + 14 * size_t(i) + 12)).empty());
}

// A bitmap drawn as the animation control draws it, through the platform.
vl::Surface render(const std::vector<uint8_t>& dib, const vl::DibImage& info)
{
    // The pixels follow the header and the colour table, so info must come from a successful parse
    // of these same bytes.
    const uint8_t* bits = dib.data() + info.header_size + info.table_size;
    // A complete draw covers this fill. If nothing is drawn the surface stays a single colour, and
    // the callers' pixel checks fail.
    vl::Surface surface(info.width, info.height, 0x123456);
    HDC dc = vl::create_dc_for_surface(surface, POINT{0, 0}, RECT{0, 0, info.width, info.height});
    StretchDIBits(dc, 0, 0, info.width, info.height, 0, 0, info.width, info.height, bits,
        reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
    vl::release_dc(dc);
    return surface;
}

TEST_P(LangLibrary, AnimationFramesAre256ColourPictures)
{
    // When this variable names a directory, the English run also writes each frame there as a PNG
    // file; otherwise the test only checks.
    const char* snapshots = std::getenv("VALTO_LANG_SNAPSHOTS");
    for (int number = 500; number <= 532; ++number) {
        // Frames 500 to 509 and 531 to 532 are the larger help pictures; 510 to 530 belong to the
        // status animation.
        bool help_frame = number < 510 || number > 530;
        auto dib = resource(RT_BITMAP, number);
        ASSERT_FALSE(dib.empty()) << "bitmap " << number;
        vl::DibImage info;
        ASSERT_TRUE(vl::parse_dib(dib.data(), dib.size(), info)) << number;
        EXPECT_EQ(info.header_size, 40u);
        EXPECT_EQ(info.bits_per_pixel, 8);
        EXPECT_EQ(info.colors_used, 256u) << number;
        EXPECT_EQ(info.width, help_frame ? 240 : 100) << number;
        EXPECT_EQ(info.height, help_frame ? 216 : 85) << number;

        // A picture, not a blank: several colours, the printer body's grey
        // among them, and the drawing reaches the middle.
        vl::Surface surface = render(dib, info);
        std::set<uint32_t> colours(surface.data(), surface.data() + size_t(info.width * info.height));
        EXPECT_GE(colours.size(), 4u) << number;
        // The darker grey is accepted too, as it is the body colour of a printer drawn switched
        // off.
        EXPECT_TRUE(colours.count(0xCCCCCC) || colours.count(0x999999)) << number;
        // The probe scales with the picture: (50, 60) in a 100 x 85 frame and (120, 152) in a 240
        // x 216 one, which is the same place on the drawing.
        EXPECT_NE(surface.xrgb(info.width / 2, info.height * 60 / 85), 0xFFFFFFu) << number;
        if (snapshots && GetParam().language == 0x0409) {
            EXPECT_TRUE(vl::write_png(surface, std::string(snapshots) + "/frame" + std::to_string(number) + ".png"));
        }
    }
    // Frames of one animation differ from each other.
    EXPECT_NE(resource(RT_BITMAP, 511), resource(RT_BITMAP, 512));
    EXPECT_NE(resource(RT_BITMAP, 517), resource(RT_BITMAP, 518));
    EXPECT_NE(resource(RT_BITMAP, 522), resource(RT_BITMAP, 524));
}

TEST_P(LangLibrary, LightUnitCellsShowTheBarThroughMagenta)
{
    auto dib = resource(RT_BITMAP, 585);
    vl::DibImage info;
    ASSERT_TRUE(vl::parse_dib(dib.data(), dib.size(), info));
    EXPECT_EQ(info.width, 60);
    EXPECT_EQ(info.height, 15);
    vl::Surface surface = render(dib, info);
    // The bar's rectangle (left 6, top 5, right 58, bottom 9) is magenta,
    // the outline is not.
    for (int y = 5; y < 9; ++y)
        for (int x = 6; x < 58; ++x)
            ASSERT_EQ(surface.xrgb(x, y), 0xFF00FFu) << x << "," << y;
    // The right and bottom edges of the bar are exclusive, hence x up to 57 and y up to 8 above.
    // These two points lie outside it, one on the outer corner and one below the level window.
    EXPECT_NE(surface.xrgb(0, 0), 0xFF00FFu);
    EXPECT_NE(surface.xrgb(30, 12), 0xFF00FFu);
}

TEST_P(LangLibrary, HelpPagesParse)
{
    for (int topic = 0; topic <= 3; ++topic) {
        auto pages = resource(RT_RCDATA, 11010 + topic);
        ASSERT_GE(pages.size(), 2u) << topic;
        size_t count = word(pages, 0);
        ASSERT_GT(count, 0u);
        // The resource is a 16-bit page count, 8 bytes per page, then the title. With three pages
        // the records start at 2, 10 and 18 and the title at 26. This check keeps the record reads
        // below in bounds.
        ASSERT_GT(pages.size(), 2 + 8 * count) << topic;
        for (size_t p = 0; p < count; ++p) {
            size_t at = 2 + 8 * p;
            EXPECT_FALSE(string(word(pages, at)).empty()) << topic << "/" << p;
            // A record holds the string number, the frame count, the first bitmap number and a
            // flags byte at offset 6. The frames are consecutive bitmaps, and a count of 0 means
            // there is none to look up.
            int frames = word(pages, at + 2), first = word(pages, at + 4), flags = pages[at + 6];
            for (int k = 0; k < frames; ++k)
                EXPECT_FALSE(resource(RT_BITMAP, first + k).empty()) << "bitmap " << first + k;
            EXPECT_TRUE(flags & 1) << "close enabled";
            // Bit 1 enables close, 2 next and 4 previous. In a three-page topic the flags are thus
            // 3, 7 and 5, and a single page has just 1.
            EXPECT_EQ(bool(flags & 4), p > 0) << "previous on page " << p;
            EXPECT_EQ(bool(flags & 2), p + 1 < count) << "next on page " << p;
        }
        // The title follows the records and ends with a zero byte.
        size_t title = 2 + 8 * count;
        size_t end = title;
        while (end < pages.size() && pages[end] != 0)
            ++end;
        ASSERT_LT(end, pages.size()) << "title terminator";
        EXPECT_GT(end, title) << "title";
    }
}

TEST_P(LangLibrary, TextsAreInTheLibrarysLanguage)
{
    // The string block of the status texts is stored under the library's language.
    HRSRC block = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(2001 / 16 + 1), GetParam().language);
    // Strings are stored in blocks of 16, numbered from 1: 2001 / 16 + 1 is 126, the block holding
    // 2000 to 2015.
    EXPECT_NE(block, nullptr);
    std::string ready = string(3000);
    bool has_double_byte = false;
    for (unsigned char c : ready)
        has_double_byte = has_double_byte || c >= 0x80;
    // The comparison works both ways: the Japanese text must contain a byte of 0x80 or above, and
    // the English one must not.
    EXPECT_EQ(has_double_byte, GetParam().language == 0x0411) << ready;
}

// The model's profile file names these libraries in its language sections,
// and every wave file and help page it lists is shipped beside it.
TEST(LangProfile, LanguageSectionsNameTheLibrariesAndTheirFiles)
{
    vl::testing::TempRoot root;
    const std::string ini = std::string(VALTO_INSTALL_DIR) + "/TN500.INI";
    char list[512] = {};
    DWORD n = GetPrivateProfileSectionA("Language", list, sizeof list, ini.c_str());
    ASSERT_GT(n, 0u);
    std::map<std::string, std::string> sections; // section -> ResDll
    // The section arrives as zero-terminated "key=value" strings one after another, closed by an
    // empty string. The part before "=" is the name of the section to read next.
    for (const char* entry = list; *entry; entry += std::strlen(entry) + 1) {
        std::string text = entry;
        std::string section = text.substr(0, text.find('='));
        char dll[260] = {};
        GetPrivateProfileStringA(section.c_str(), "ResDll", "", dll, sizeof dll, ini.c_str());
        // A section without the key is stored with an empty name, so the comparison of the whole
        // map at the end catches it.
        sections[section] = dll;
        for (int topic = 0; topic <= 3; ++topic) {
            char key[8];
            std::snprintf(key, sizeof key, "TSS%03d", topic);
            EXPECT_EQ(GetPrivateProfileIntA(section.c_str(), key, 0, ini.c_str()), 1u) << section << " " << key;
        }
        // The numbering may have gaps. A result of length 0 means the key is absent or empty, and
        // the number is passed over.
        for (int number = 1; number <= 999; ++number) {
            char key[8], file[260] = {};
            std::snprintf(key, sizeof key, "WVV%03d", number);
            if (GetPrivateProfileStringA(section.c_str(), key, "", file, sizeof file, ini.c_str()) == 0)
                continue;
            std::string path = std::string(VALTO_INSTALL_DIR) + "/sounds/" + file;
            EXPECT_EQ(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, true) << path;
        }
    }
    EXPECT_EQ(sections, (std::map<std::string, std::string>{{"English", "VLWCHENG.DLL"}, {"Japanese", "VLWCHJPN.DLL"}}));
    // The default of -1 comes back as the largest unsigned value, so a missing key cannot be
    // mistaken for one of the expected numbers.
    EXPECT_EQ(GetPrivateProfileIntA("TN-500", "MaxCaset", -1, ini.c_str()), 2u);
    EXPECT_EQ(GetPrivateProfileIntA("TN-500", "MaxLight", -1, ini.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntA("TN-500", "ITEMNUM", -1, ini.c_str()), 4u);
    for (const char* item : {"ITEM100", "ITEM101", "ITEM007", "ITEM013"})
        EXPECT_EQ(GetPrivateProfileIntA("TN-500", item, -1, ini.c_str()), 1u) << item;
}

// Test names within a suite must be unique, and every language other than 0x0409 is named
// "Japanese" here. A third library therefore needs its own name in this function.
INSTANTIATE_TEST_SUITE_P(Languages, LangLibrary, ::testing::ValuesIn(kLibraries),
    [](const auto& info) { return std::string(info.param.language == 0x0409 ? "English" : "Japanese"); });

} // namespace
