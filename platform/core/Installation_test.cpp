// A new machine root set up from an installation's template root: files
// copied private, links pointing into the installation, the registry last,
// a root that has a registry left alone, and several processes at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Installation.h"
#include "vl/test_root.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error, so comparing the result with
// non-empty text also proves that the file exists.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the missing parent folders first, since an ofstream does not. An existing file is
// truncated, and the temporary stream closes at the end of the statement, so the text can be read
// back at once.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a small installation under a temporary folder for each test: a module in lib/valto, a
// template root in share/valto/root with files and links, and an empty machine root beside the
// prefix.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_prefix = fs::path(m_work.path()) / "prefix";
        m_template = m_prefix / "share/valto/root";
        m_root = fs::path(m_work.path()) / "root";
        fs::create_directories(m_root);
        write(m_prefix / "lib/valto/LANG.DLL", "module");
        write(m_template / "registry.db", "registry");
        write(m_template / "drives/c/Program Files/VALTO/TN500/TN500.INI", "[TN-500]\n");
        write(m_template / "drives/c/Windows/System32/spool/DRIVERS/W32X86/3/VLSTAMP.DAT", std::string(5000, 's'));
        // Link targets count from the folder holding the link: VALTO lies seven levels below the
        // prefix, TN500 eight, hence seven and eight "..".
        fs::create_directory_symlink("../../../../../../../lib/valto", m_template / "drives/c/Program Files/VALTO/lib");
        fs::create_symlink("../../../../../../../../lib/valto/LANG.DLL",
            m_template / "drives/c/Program Files/VALTO/TN500/LANG.DLL");
    }

    vl::testing::TempRoot m_work;
    fs::path m_prefix, m_template, m_root;
};

TEST_F(Installation, LaysTheTemplateIntoANewRootOnce)
{
    ASSERT_TRUE(vl::installation::set_up_from(m_template.string(), m_root.string()));
    EXPECT_EQ(read(m_root / "registry.db"), "registry");
    const fs::path ini = m_root / "drives/c/Program Files/VALTO/TN500/TN500.INI";
    EXPECT_EQ(read(ini), "[TN-500]\n");
    // The mask keeps the nine permission bits, so this expects 0600 for the file, and the next
    // check 0700 for a folder.
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(m_root / "drives/c/Program Files").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read(m_root / "drives/c/Windows/System32/spool/DRIVERS/W32X86/3/VLSTAMP.DAT"), std::string(5000, 's'));

    // Links point at the installation's files from wherever the root is.
    const fs::path lang = m_root / "drives/c/Program Files/VALTO/TN500/LANG.DLL";
    ASSERT_TRUE(fs::is_symlink(lang));
    // The link must hold the resolved absolute path. The template's own text climbs eight levels,
    // but this link lies only six below the temporary folder, so copied as it stands it would miss
    // the prefix.
    EXPECT_EQ(fs::read_symlink(lang), fs::canonical(m_prefix / "lib/valto/LANG.DLL"));
    EXPECT_EQ(read(lang), "module");
    EXPECT_TRUE(fs::is_symlink(m_root / "drives/c/Program Files/VALTO/lib"));

    // A root with a registry is set up already: what the user changed stays.
    write(ini, "[changed]\n");
    // The registry check comes before the copy loop, so the second call returns false without
    // touching the edited file.
    EXPECT_FALSE(vl::installation::set_up_from(m_template.string(), m_root.string()));
    EXPECT_EQ(read(ini), "[changed]\n");
    // No installation (a program of a build folder): nothing happens.
    const fs::path other = fs::path(m_work.path()) / "other";
    fs::create_directories(other);
    EXPECT_FALSE(vl::installation::set_up_from("", other.string()));
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_EQ(vl::installation::template_root(), "") << "this test runs from a build folder";
}

TEST_F(Installation, ProcessesSettingOneRootUpAtOnceLeaveItWhole)
{
    constexpr int kProcesses = 6;
    pid_t children[kProcesses];
    for (pid_t& child : children) {
        // Each child reports through its exit code, 10 when its call set the root up and 11 when
        // not. _exit skips the fixture's teardown, which belongs to the parent.
        child = ::fork();
        if (child == 0)
            ::_exit(vl::installation::set_up_from(m_template.string(), m_root.string()) ? 10 : 11);
    }
    int placed = 0;
    // Waits for every child before looking at the root: one that loses may still be copying after
    // another has placed the registry.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        placed += WEXITSTATUS(status) == 10;
    }
    // Placing the registry uses link(), which fails when the name exists, so one call at most
    // returns true.
    EXPECT_EQ(placed, 1) << "one process puts the registry in place";
    EXPECT_EQ(read(m_root / "registry.db"), "registry");
    EXPECT_EQ(read(m_root / "drives/c/Windows/System32/spool/DRIVERS/W32X86/3/VLSTAMP.DAT"), std::string(5000, 's'));
    // Temporary names contain ".new-" and the process id, so any left by a winner or a loser shows
    // up here.
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << "left behind: " << entry.path();
}

} // namespace
