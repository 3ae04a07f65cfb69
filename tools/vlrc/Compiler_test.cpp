// vlrc on small scripts: each statement kind comes out in the standard
// layout, and a malformed script fails naming its file and line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Compiler.h"
#include "vl/resfile.h"
#include "vl/test_root.h"

// Runs the resource compiler on small scripts and compares the result with bytes laid out by hand.
// A typical test writes a script to a temporary folder, compiles it, lets the platform's reader
// split the output into entries and looks up one entry's data by type and name. The expected bytes
// come from a small little-endian builder, so a wrong width, order or padding shows as a
// difference. Failures are checked through the thrown Error and its text, and again through the
// program run as a child process, where exit code, error output and output file count.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Calls chain because each returns the builder. Numbers go out low byte first: u16(0x0411) appends
// 0x11, 0x04.
struct Out {
    Bytes b;
    Out& u8(unsigned v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Out& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Out& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Adds a zero terminator. String table entries carry a length instead, so the tests write
    // those unit by unit with u16.
    Out& text(const std::u16string& s)
    {
        for (char16_t c : s)
            u16(c);
        return u16(0);
    }
    // Pads to a multiple of 4 counted from the start of this builder, which matches the file only
    // if the piece itself begins on a DWORD boundary.
    Out& align()
    {
        while (b.size() % 4)
            u8(0);
        return *this;
    }
};

class Vlrc : public ::testing::Test {
protected:
    vl::testing::TempRoot root;

    // The temporary stream is destroyed at the end of its statement, which closes the file, so the
    // content is written before the path is used. A second call with the same name replaces the
    // file.
    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = root.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Keeps the bytes as well as the entry list, because data() cuts its slice out of m_res with
    // offsets taken from entries; both must come from the same compile.
    Bytes compile(const std::string& script)
    {
        Bytes res = vlrc::compile(write("test.rc", script), vlrc::Options {});
        EXPECT_TRUE(vl::parse_res(res.data(), res.size(), entries));
        m_res = res;
        return res;
    }

    // Looks up numeric types and names only. A missing entry gives empty bytes, just as an entry
    // without data does, so a test that expects content fails in its comparison.
    Bytes data(int type, int name)
    {
        vl::ResName t, n;
        t.ordinal = uint16_t(type);
        n.ordinal = uint16_t(name);
        const vl::ResEntry* e = vl::find_res(entries, t, n);
        if (!e)
            return {};
        return Bytes(m_res.begin() + long(e->offset), m_res.begin() + long(e->offset + e->size));
    }

    std::vector<vl::ResEntry> entries;
    Bytes m_res;
};

TEST_F(Vlrc, LayoutOfTheFileAndItsHeaders)
{
    // The language id packs the sublanguage above the low ten bits: 0x11 | 1 << 10 = 0x0411.
    Bytes res = compile("LANGUAGE 0x11, 1\nmyname MYTYPE BEGIN 1 END\n");
    Out expected;
    // The empty first entry.
    expected.u32(0).u32(32).u16(0xFFFF).u16(0).u16(0xFFFF).u16(0).u32(0).u16(0).u16(0).u32(0).u32(0);
    // A string type and name, upper-cased; the header is DWORD aligned.
    Out header;
    header.text(u"MYTYPE").text(u"MYNAME").align().u32(0).u16(0x30).u16(0x0411).u32(0).u32(0);
    // The header size counts the two leading DWORDs too: 28 bytes of strings and 16 of fixed
    // fields make 44, plus 8 is 52. The data size, 2, leaves out the padding after the data.
    expected.u32(2).u32(uint32_t(8 + header.b.size()));
    expected.b.insert(expected.b.end(), header.b.begin(), header.b.end());
    expected.u16(1).align();
    EXPECT_EQ(res, expected.b);
}

// Strings are stored in blocks of 16 ids, in block id / 16 + 1: 17 lands in block 2 slot 1, 31 in
// block 2 slot 15, 32 in block 3 slot 0 and 0 in block 1 slot 0. An unused slot is a lone zero
// length.
TEST_F(Vlrc, StringTableBlocks)
{
    compile("#define IDS_B 17\n"
            "STRINGTABLE\nBEGIN\n  IDS_B, \"ab\"\n  31 \"\\x41\\t\"\"q\"\"\"\n  32 L\"\\x263A\"\n"
            "  0 \"ｶﾅ漢\"\nEND\n");
    Out block2;
    block2.u16(0).u16(2).u16('a').u16('b');
    for (int i = 2; i < 15; ++i)
        block2.u16(0);
    block2.u16(5).u16('A').u16('\t').u16('"').u16('q').u16('"');
    EXPECT_EQ(data(6, 2), block2.b);
    Out block1;
    // A narrow string passes through code page 932 and back; half-width katakana must come out as
    // the same code points.
    block1.u16(3).u16(0xFF76).u16(0xFF85).u16(0x6F22);
    for (int i = 1; i < 16; ++i)
        block1.u16(0);
    EXPECT_EQ(data(6, 1), block1.b);
    Bytes block3 = data(6, 3);
    // Sixteen length words and one character: 16 * 2 + 2 = 34 bytes. The character follows its own
    // length, so it starts at byte 2.
    ASSERT_EQ(block3.size(), 34u);
    EXPECT_EQ(block3[2], 0x3A);
    EXPECT_EQ(block3[3], 0x26);
    // The reader does not report the empty first entry of the file, so three blocks give three
    // entries. Without a LANGUAGE statement the language is 0x0409.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].language, 0x0409);
}

TEST_F(Vlrc, DialogExTemplate)
{
    compile("1 DIALOGEX 1, 2, 30, 40, 9\n"
            "STYLE WS_POPUP | (DS_MODALFRAME + 0)\nEXSTYLE WS_EX_TOPMOST\nCAPTION \"T\"\n"
            "FONT 8, \"F\", 700, 1, 128\nCLASS \"MyDlg\"\n"
            "BEGIN\n  CONTROL \"x\", 5, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, 1, 2, 3, 4, WS_EX_CLIENTEDGE, 77\n"
            "  GROUPBOX \"g\", 6, 0, 0, 10, 10\nEND\n");
    Out e;
    // CAPTION and FONT add style bits of their own: WS_POPUP 0x80000000, WS_CAPTION 0x00C00000,
    // DS_MODALFRAME 0x80 and DS_SETFONT 0x40 make 0x80C000C0. The closing 2 is the number of
    // controls.
    e.u16(1).u16(0xFFFF).u32(9).u32(0x08).u32(0x80C000C0).u16(2);
    e.u16(1).u16(2).u16(30).u16(40);
    e.u16(0).text(u"MyDlg").text(u"T");
    e.u16(8).u16(700).u8(1).u8(128).text(u"F");
    // WS_CHILD and WS_VISIBLE join the script's styles: 0x50000000 | WS_TABSTOP 0x10000 |
    // BS_AUTOCHECKBOX 3 = 0x50010003. In the extended template the help id leads and the control
    // id takes 32 bits.
    e.align().u32(77).u32(0x200).u32(0x50010003).u16(1).u16(2).u16(3).u16(4).u32(5);
    e.u16(0xFFFF).u16(0x80).text(u"x").u16(0);
    e.align().u32(0).u32(0).u32(0x50000007).u16(0).u16(0).u16(10).u16(10).u32(6);
    e.u16(0xFFFF).u16(0x80).text(u"g").u16(0);
    EXPECT_EQ(data(5, 1), e.b);
}

TEST_F(Vlrc, DialogTemplateDefaultsAndShortForms)
{
    // The dialog has no STYLE or FONT, and the ICON line stops after x and y, so the defaults have
    // to fill in the rest.
    compile("2 DIALOG 0, 0, 10, 10\nBEGIN\n  EDITTEXT 3, 1, 2, 3, 4\n  ICON 621, 4, 5, 6\n"
            "  RTEXT \"r\", 7, 0, 0, 1, 1, NOT WS_GROUP\nEND\n");
    vl::DialogTemplate d;
    Bytes b = data(5, 2);
    ASSERT_TRUE(vl::parse_dialog_template(b.data(), b.size(), d));
    EXPECT_EQ(d.style, 0x80880000u); // WS_POPUP | WS_BORDER | WS_SYSMENU
    EXPECT_FALSE(d.has_font);
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_EQ(d.items[0].style, 0x50810000u);
    EXPECT_EQ(d.items[0].window_class.ordinal, 0x81);
    EXPECT_TRUE(d.items[0].text.is_ordinal());
    EXPECT_EQ(d.items[1].text.ordinal, 621);
    EXPECT_EQ(d.items[1].style, 0x50000003u);
    // NOT takes a bit away from the control's style, which leaves WS_CHILD, WS_VISIBLE and
    // SS_RIGHT (2).
    EXPECT_EQ(d.items[2].style, 0x50000002u);
}

TEST_F(Vlrc, AcceleratorsRcdataAndUserTypes)
{
    // The explicit length keeps the zero byte; without it the string would end after two bytes.
    write("blob.bin", std::string("\x01\x02\x00\x03", 4));
    compile("90 ACCELERATORS\nBEGIN\n  \"^C\", 10\n  VK_F1, 11, VIRTKEY, CONTROL\n"
            "  \"a\", 12, VIRTKEY, ALT, NOINVERT\nEND\n"
            "5 RCDATA { 1, 2L, -1, \"ab\\0\", L\"c\", 0x10 | 0x01 }\n"
            "6 RCDATA \"blob.bin\"\n"
            "7 600 BEGIN 65535, (2 + 3) * 4 END\n");
    Out acc;
    // An entry is flags, key, id and padding, a word each. "^C" becomes the control character 3.
    acc.u16(0).u16(3).u16(10).u16(0);
    acc.u16(0x09).u16(0x70).u16(11).u16(0);
    // 0x80 marks the last entry; 0x13 is FVIRTKEY 1, FNOINVERT 2 and FALT 0x10. The virtual key of
    // a letter is its capital, so "a" is stored as 'A'.
    acc.u16(0x80 | 0x13).u16('A').u16(12).u16(0);
    EXPECT_EQ(data(9, 90), acc.b);
    Out rc;
    // A plain number takes a word and one with an L suffix a DWORD; -1 becomes 0xFFFF. Strings get
    // no terminator, so the one zero after "ab" is the zero escape in the script.
    rc.u16(1).u32(2).u16(0xFFFF).u8('a').u8('b').u8(0).u16('c').u16(0x11);
    EXPECT_EQ(data(10, 5), rc.b);
    EXPECT_EQ(data(10, 6), (Bytes { 1, 2, 0, 3 }));
    EXPECT_EQ(data(600, 7), (Bytes { 0xFF, 0xFF, 20, 0 }));
}

TEST_F(Vlrc, BitmapAndIconFiles)
{
    Out bmp;
    bmp.u8('B').u8('M').u32(14 + 40 + 4).u32(0).u32(54);
    bmp.u32(40).u32(1).u32(1).u16(1).u16(24).u32(0).u32(4).u32(0).u32(0).u32(0).u32(0);
    bmp.u8(1).u8(2).u8(3).u8(0);
    write("p.bmp", std::string(bmp.b.begin(), bmp.b.end()));
    Out ico;
    ico.u16(0).u16(1).u16(2);
    // Offsets count from the start of the file: 6 bytes of header and two 16-byte entries make 38,
    // and the 3 bytes of the first image put the second at 41.
    ico.u8(16).u8(16).u8(0).u8(0).u16(1).u16(8).u32(3).u32(38);
    ico.u8(32).u8(32).u8(0).u8(0).u16(1).u16(32).u32(2).u32(41);
    ico.u8(0xA).u8(0xB).u8(0xC).u8(0xD).u8(0xE);
    write("i.ico", std::string(ico.b.begin(), ico.b.end()));
    compile("585 BITMAP \"p.bmp\"\n621 ICON \"i.ico\"\n");
    // The resource drops the 14-byte file header and starts at the info header.
    EXPECT_EQ(data(2, 585), Bytes(bmp.b.begin() + 14, bmp.b.end()));
    EXPECT_EQ(data(3, 1), (Bytes { 0xA, 0xB, 0xC }));
    EXPECT_EQ(data(3, 2), (Bytes { 0xD, 0xE }));
    Out group;
    // The group repeats the file's directory, except that each entry ends in a 16-bit icon id
    // instead of a 32-bit offset. The ids 1 and 2 are the names the images were found under above.
    group.u16(0).u16(1).u16(2);
    group.u8(16).u8(16).u8(0).u8(0).u16(1).u16(8).u32(3).u16(1);
    group.u8(32).u8(32).u8(0).u8(0).u16(1).u16(32).u32(2).u16(2);
    EXPECT_EQ(data(14, 621), group.b);
}

TEST_F(Vlrc, VersionInfoBlock)
{
    compile("1 VERSIONINFO\nFILEVERSION 1,2\nFILETYPE VFT_APP\nBEGIN\n"
            " BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n"
            "   VALUE \"ProductVersion\", \"1.5\"\n  END\n END\n"
            " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n");
    Bytes v = data(16, 1);
    ASSERT_FALSE(v.empty());
    // Root: length, 52-byte value, binary, "VS_VERSION_INFO", padding, value.
    EXPECT_EQ(v[0] | (v[1] << 8), int(v.size()));
    EXPECT_EQ(v[2], 52);
    Out head;
    head.u16(unsigned(v.size())).u16(52).u16(0).text(u"VS_VERSION_INFO").align();
    // FILEVERSION 1,2 packs two words into a DWORD, the first one high: 0x00010002. The two parts
    // left out are zero.
    head.u32(0xFEEF04BD).u32(0x00010000).u32(0x00010002).u32(0);
    EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), v.begin()));
    vl::VersionNode node;
    ASSERT_TRUE(vl::version_find(v.data(), v.size(), "\\StringFileInfo\\040904B0\\ProductVersion", node));
    Out value;
    // The length of a text value counts characters with the terminator, so "1.5" gives 4.
    value.u16(unsigned(node.length)).u16(4).u16(1).text(u"ProductVersion").align().text(u"1.5");
    // The expected bytes borrowed node.length, so it is checked here against a size built by hand.
    EXPECT_EQ(node.length, value.b.size());
    EXPECT_TRUE(std::equal(value.b.begin(), value.b.end(), v.begin() + long(node.offset)));
    ASSERT_TRUE(vl::version_find(v.data(), v.size(), "\\VarFileInfo\\Translation", node));
    EXPECT_EQ(node.type, 0);
    // Numbers are counted in bytes: two words make 4. 1200 is 0x04B0, which puts 0xB0 at offset 2.
    EXPECT_EQ(node.value_size, 4u);
    EXPECT_EQ(v[node.value_offset], 0x09);
    EXPECT_EQ(v[node.value_offset + 2], 0xB0);
}

TEST_F(Vlrc, HeadersConditionsAndExpressions)
{
    // The lexer has no token for a semicolon, so the line of C code compiles only if a header's
    // text is skipped.
    write("ids.h", "/* numbers */\n#ifndef IDS_H\n#define IDS_H\n#define BASE 100 // base\n"
                   "#define NEXT (BASE + 1)\nint ignored_code;\n#if 0\n#define BASE 5\n#endif\n#endif\n");
    compile("#include \"ids.h\"\n#include \"ids.h\"\n#include <windows.h>\n"
            "#if defined(NEXT) && !defined(NOPE) && !xdefined\n#ifdef NEXT\n"
            "NEXT RCDATA { NEXT | 0x1000, BASE - 99, ~0xFFFFFFFE }\n#else\n1 RCDATA { 0 }\n#endif\n#endif\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name.ordinal, 101);
    // BASE is still 100, as its second #define sits under #if 0: 101 | 0x1000 = 0x1065, 100 - 99 =
    // 1 and ~0xFFFFFFFE = 1, each stored as a word.
    EXPECT_EQ(data(10, 101), (Bytes { 0x65, 0x10, 1, 0, 1, 0 }));
}

struct BadScript {
    const char* name;
    std::string script;
    std::string where; // "test.rc:N" or another file
    std::string message;
};

// Lines "#define A0 1", then each An twice A(n-1): An expands to 2^n tokens.
std::string doubling_macros(int levels)
{
    std::string text = "#define A0 1\n";
    for (int n = 1; n <= levels; ++n)
        text += "#define A" + std::to_string(n) + " A" + std::to_string(n - 1) + " A" + std::to_string(n - 1) + "\n";
    return text;
}

TEST_F(Vlrc, MalformedScriptsNameFileAndLine)
{
    write("bad.h", "#define A 1\n#bogus\n");
    const BadScript cases[] = {
        { "unclosed string", "STRINGTABLE\nBEGIN\n 1 \"abc\nEND\n", "test.rc:3", "not closed" },
        { "unknown name", "1 DIALOG 0, 0, 1, 1\nSTYLE WS_NOPE\nBEGIN\nEND\n", "test.rc:2", "WS_NOPE" },
        { "missing END", "1 RCDATA\nBEGIN\n 1, 2\n", "test.rc:3", "END" },
        { "missing include", "\n#include \"nothere.h\"\n", "test.rc:2", "nothere.h" },
        { "error in a header", "#include \"bad.h\"\n", "bad.h:2", "#bogus" },
        { "string twice", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "test.rc:4", "twice" },
        { "word too large", "1 RCDATA\nBEGIN\n 70000\nEND\n", "test.rc:3", "16 bits" },
        { "missing bitmap", "1 BITMAP \"none.bmp\"\n", "test.rc:1", "none.bmp" },
        { "duplicate", "1 RCDATA { 1 }\n1 RCDATA { 2 }\n", "test.rc:2", "duplicate" },
        { "no type", "1\n", "test.rc:1", "type" },
        { "unknown control", "1 DIALOG 0, 0, 1, 1\nBEGIN\n FOO \"x\", 1, 0, 0, 1, 1\nEND\n", "test.rc:3", "FOO" },
        { "unclosed if", "#if 1\n", "test.rc:1", "#endif" },
        { "expansion too large", doubling_macros(17) + "1 RCDATA { A17 }\n", "test.rc:19", "more than 65536 tokens" },
    };
    for (const BadScript& c : cases) {
        try {
            vlrc::compile(write("test.rc", c.script), vlrc::Options {});
            ADD_FAILURE() << c.name << ": compiled";
        } catch (const vlrc::Error& e) {
            std::string text = e.what();
            // The added colon closes the line number, so "test.rc:1" cannot match "test.rc:19:".
            EXPECT_NE(text.find(c.where + ":"), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        }
    }
}

// The program: a failed compile prints the place and leaves no output file,
// not even one from an earlier run.
TEST_F(Vlrc, ProgramWritesNothingOnError)
{
    std::string out = root.path() + "/out.res";
    std::string err = root.path() + "/err.txt";
    // Gives the child's exit code, or -1 if it did not exit normally. Its error output goes to
    // err.txt, emptied on each run, so the text read at the end belongs to the last one.
    auto run = [&](const std::string& script) {
        std::vector<std::string> args;
        if (const char* emulator = std::getenv("VALTO_EMULATOR"); emulator && *emulator)
            args.push_back(emulator);
        args.push_back(VLRC_PATH);
        args.push_back("-o");
        args.push_back(out);
        args.push_back(script);
        // The pointers lead into the strings of args, so args must be complete first: a later
        // push_back could move them.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string good = write("good.rc", "1 RCDATA { 1 }\n");
    // The good run has to leave an output file, or its absence after the bad run would prove
    // nothing.
    ASSERT_EQ(run(good), 0);
    EXPECT_TRUE(fs::exists(out));
    std::string bad = write("bad.rc", "1 RCDATA { 1 }\n2 RCDATA { \"x }\n");
    EXPECT_EQ(run(bad), 1);
    EXPECT_FALSE(fs::exists(out));
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("bad.rc:2:"), std::string::npos) << text.str();
}

} // namespace

// The names a script gives its ids, and the header made of them: a macro
// that stands for a number alone and is used as a string id, a control id or
// a resource name; not one used in an expression, for a size, or unused.
TEST_F(Vlrc, NamesOfIdsForTheModulesHeader)
{
    std::map<std::string, uint32_t> names;
    vlrc::Options options;
    options.names = &names;
    write("ids.h", "#define IDD_MAIN 102\n#define IDC_GO 380\n#define IDC_BASE 300\n"
                                      "#define IDS_HELLO 1613\n#define IDS_UNUSED 5\n#define WIDE 200\n#define IDC_REF IDC_GO\n");
    vlrc::compile(write("names.rc",
                      "#include \"ids.h\"\n"
                      "STRINGTABLE BEGIN IDS_HELLO \"Hello\" END\n"
                      "IDD_MAIN DIALOGEX 0, 0, WIDE, 100 BEGIN\n"
                      "  PUSHBUTTON \"Go\", IDC_GO, 1, 1, 10, 10\n"
                      "  PUSHBUTTON \"Again\", IDC_REF, 1, 20, 10, 10\n"
                      "  LTEXT \"x\", IDC_BASE + 1, 1, 40, 10, 10\n"
                      "  DEFPUSHBUTTON \"OK\", IDOK, 1, 60, 10, 10\n"
                      "END\n"),
        options);
    // IDC_REF counts under its own name though it reaches 380 through IDC_GO. IDC_BASE is part of
    // a sum, WIDE is a size, and IDOK is no macro of the script, so none of them appears.
    const std::map<std::string, uint32_t> expected { { "IDC_GO", 380 }, { "IDC_REF", 380 }, { "IDD_MAIN", 102 },
        { "IDS_HELLO", 1613 } };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(vlrc::names_header(names, "names.rc", "ids"),
        "// Generated by vlrc from names.rc: the names of its ids.\n#pragma once\n\nnamespace ids {\n\n"
        "constexpr unsigned IDC_GO = 380;\nconstexpr unsigned IDC_REF = 380;\n"
        "constexpr unsigned IDD_MAIN = 102;\nconstexpr unsigned IDS_HELLO = 1613;\n\n} // namespace ids\n");
}
