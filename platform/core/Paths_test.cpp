#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vl/core.h"
#include "vl/test_root.h"

namespace fs = std::filesystem;

TEST(Paths, DriveLettersMapUnderTheRoot)
{
    vl::testing::TempRoot root;
    EXPECT_EQ(vl::host_path("C:\\x\\y.txt"), root.path() + "/drives/c/x/y.txt");
    EXPECT_EQ(vl::host_path("d:/a/b"), root.path() + "/drives/d/a/b");
    EXPECT_EQ(vl::host_path("c:\\HERON.LOG"), root.path() + "/drives/c/HERON.LOG");
    EXPECT_EQ(vl::host_path("C:\\"), root.path() + "/drives/c");
}

TEST(Paths, ADriveExistsOnceAPathOnItIsMapped)
{
    // Its folder is made only when the path's first component is not found,
    // so that a file can be made at the top of a drive that was never used.
    vl::testing::TempRoot root;
    for (const char* path : { "C:\\new.txt", "d:\\", "E:\\Folder\\file.txt" }) {
        const std::string host = vl::host_path(path);
        const std::string drive = root.path() + "/drives/" + char(path[0] | 0x20);
        EXPECT_TRUE(fs::is_directory(drive)) << path;
        EXPECT_EQ(host.substr(0, drive.size()), drive) << path;
    }
    std::ofstream(vl::host_path("F:\\top.txt")) << "x";
    EXPECT_TRUE(fs::exists(root.path() + "/drives/f/top.txt"));
}

TEST(Paths, RememberedPathsFollowTheFileAndTheRoot)
{
    vl::testing::TempRoot first;
    fs::create_directories(first.path() + "/drives/c/valto");
    std::ofstream(first.path() + "/drives/c/valto/TN500.INI") << "x";
    const char* name = "C:\\VALTO\\tn500.ini";
    bool remembered = true;
    EXPECT_EQ(vl::remembered_host_path(name, &remembered), first.path() + "/drives/c/valto/TN500.INI");
    EXPECT_FALSE(remembered);
    EXPECT_EQ(vl::remembered_host_path(name, &remembered), first.path() + "/drives/c/valto/TN500.INI");
    EXPECT_TRUE(remembered);

    // Replaced by a file of another case: the caller finds the remembered one
    // gone, forgets it, and the name resolves to the new file.
    fs::remove(first.path() + "/drives/c/valto/TN500.INI");
    std::ofstream(first.path() + "/drives/c/valto/Tn500.ini") << "y";
    EXPECT_FALSE(fs::exists(vl::remembered_host_path(name)));
    vl::forget_host_path(name);
    EXPECT_EQ(vl::remembered_host_path(name, &remembered), first.path() + "/drives/c/valto/Tn500.ini");
    EXPECT_FALSE(remembered);

    // Another machine root is another machine, at once.
    {
        vl::testing::TempRoot second;
        EXPECT_EQ(vl::remembered_host_path(name, &remembered), second.path() + "/drives/c/VALTO/tn500.ini");
        EXPECT_FALSE(remembered);
        EXPECT_EQ(vl::machine_root(), second.path());
    }
    EXPECT_EQ(vl::remembered_host_path(name, &remembered), first.path() + "/drives/c/valto/Tn500.ini");
    EXPECT_EQ(vl::machine_root(), first.path());

    // A relative path depends on the current folder: never remembered.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(vl::remembered_host_path("sub\\file.ini", &remembered), "sub/file.ini");
        EXPECT_FALSE(remembered);
    }
}

TEST(Paths, DotDotStopsAtTheRootOfTheDrive)
{
    // Hostile names from files and the registry, and where each lands.
    vl::testing::TempRoot root;
    const std::string c = root.path() + "/drives/c";
    const std::string table = "\x95\x5C"; // "表", whose second byte is "\"
    struct Case {
        std::string path;
        std::string lands;
    } cases[] = {
        { "C:\\..", c },
        { "C:\\..\\..\\..\\..\\..\\..\\..\\..\\tmp\\x\\out.dat", c + "/tmp/x/out.dat" },
        { "c:/../../../../etc/passwd", c + "/etc/passwd" },
        { "C:..\\..\\etc", c + "/etc" },
        { "C:\\Windows\\..\\..\\..\\x\\evil.ini", c + "/x/evil.ini" },
        { "C:\\a\\.\\b\\..\\c", c + "/a/c" },
        { "C:\\..\\\\//..\\.\\x", c + "/x" },
        { "D:\\..\\c\\secret", root.path() + "/drives/d/c/secret" }, // no hop to another drive
        { "C:\\a\\" + table + "..\\x", c + "/a/" + vl::cp932_to_utf8(table) + "../x" },
        { "C:\\..." + std::string("\\x"), c + "/.../x" }, // three dots are a name
        { "C:\\x\xF3/..\\y", c + "/x??../y" }, // a lead byte with no trail byte hides no separator
        { "C:\\..\\.." + std::string(1, '\0') + "\x01..\\tmp\\x", c }, // the name ends at a NUL
        { "/tmp/../etc", "/tmp/../etc" }, // a host path passes through
    };
    for (const Case& t : cases)
        EXPECT_EQ(vl::host_path(t.path), t.lands) << t.path;

    // A relative path from a current folder on the drive climbs no higher
    // than its root; from a host folder it follows the host's rules.
    fs::create_directories(c + "/a/b");
    const fs::path before = fs::current_path();
    fs::current_path(c + "/a/b");
    const std::string relative = vl::host_path("..\\..\\..\\..\\..\\etc\\passwd");
    const std::string lexical = (fs::path(c + "/a/b") / relative).lexically_normal().string();
    const std::string kept = vl::host_path("..\\x\\.\\y");
    const std::string hidden = vl::host_path("x\xF3/..\\..\\..\\..\\etc");
    const std::string hidden_lexical = (fs::path(c + "/a/b") / hidden).lexically_normal().string();
    fs::current_path(root.path());
    const std::string outside = vl::host_path("..\\..\\x");
    fs::current_path(before);
    EXPECT_EQ(lexical, c + "/etc/passwd") << relative;
    EXPECT_EQ(kept, "../x/./y");
    EXPECT_EQ(hidden_lexical, c + "/etc") << hidden;
    EXPECT_EQ(outside, "../../x");
}

TEST(Paths, HostAbsoluteAndRelativePathsPassThrough)
{
    vl::testing::TempRoot root;
    EXPECT_EQ(vl::host_path("/usr/lib"), "/usr/lib");
    EXPECT_EQ(vl::host_path("sub\\file.ini"), "sub/file.ini");
    EXPECT_EQ(vl::host_path(".\\VLWATCH3.DLL"), "./VLWATCH3.DLL");
}

TEST(Paths, MissingComponentsAreFoundWithoutRegardToCase)
{
    vl::testing::TempRoot root;
    fs::create_directories(root.path() + "/drives/c/Windows/System32");
    std::ofstream(root.path() + "/drives/c/Windows/System32/Heron.Ini") << "x";
    EXPECT_EQ(vl::host_path("C:\\WINDOWS\\system32\\HERON.INI"), root.path() + "/drives/c/Windows/System32/Heron.Ini");
    // A component that does not exist keeps the case it was given.
    EXPECT_EQ(vl::host_path("C:\\windows\\NewDir\\A.txt"), root.path() + "/drives/c/Windows/NewDir/A.txt");
}

TEST(Paths, DoubleByteTrailBytesAreNotSeparators)
{
    vl::testing::TempRoot root;
    // "表" is 0x95 0x5C and "ソ" is 0x83 0x5C in code page 932.
    std::string folder = "\x95\x5C\x83\x5C";
    std::string host = vl::host_path("C:\\" + folder + "\\a.txt");
    EXPECT_EQ(host, root.path() + "/drives/c/" + vl::cp932_to_utf8(folder) + "/a.txt");

    vl::PathParts parts = vl::split_path("C:\\" + folder + "\\name.ext");
    EXPECT_EQ(parts.drive, "C:");
    EXPECT_EQ(parts.dir, "\\" + folder + "\\");
    EXPECT_EQ(parts.name, "name");
    EXPECT_EQ(parts.ext, ".ext");

    // A folder name ending in such a character still gets its separator.
    vl::PathParts joined { "C:", "\\" + folder, "x", ".TOD" };
    EXPECT_EQ(vl::join_path(joined), "C:\\" + folder + "\\x.TOD");
}

TEST(Paths, SplitAndJoin)
{
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        { "C:\\a\\b\\STAMP.DAT", "C:", "\\a\\b\\", "STAMP", ".DAT" },
        { "C:\\a.b\\file", "C:", "\\a.b\\", "file", "" },
        { "file.tar.gz", "", "", "file.tar", ".gz" },
        { "/host/dir/x.y", "", "/host/dir/", "x", ".y" },
        { "", "", "", "", "" },
    };
    for (const Case& c : cases) {
        vl::PathParts p = vl::split_path(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
        EXPECT_EQ(vl::join_path(p), c.path);
    }
}

TEST(Paths, WindowsPathFromHost)
{
    vl::testing::TempRoot root;
    EXPECT_EQ(vl::windows_path(root.path() + "/drives/c/x/y.txt"), "C:\\x\\y.txt");
    EXPECT_EQ(vl::windows_path("/usr/lib/x"), "/usr/lib/x");
}
