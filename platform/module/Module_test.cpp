// LoadLibraryA's search order, entry point calls and reference counts,
// GetProcAddress, GetModuleHandleA and GetModuleFileNameA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vl/core.h"
#include "vl/module.h"
#include "vl/test_root.h"

namespace fs = std::filesystem;

namespace {

// Loads real modules from the test folder and checks which file was chosen, how references are
// counted and when entry points run. The fixture names a log file in an environment variable, and
// the attach and detach lines in it tell a real load from one that only raised a count. The module
// table is shared by the whole process, so each test frees what it loaded and compares module
// counts with a value taken at its start.
std::string module_path(const char* name)
{
    return std::string(VALTO_TEST_MODULES) + "/" + name;
}

// Sets an environment variable for one scope, then puts the former value back. Objects for the
// same variable may nest, because they are destroyed in reverse order.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* m_name;
    // Tells a variable that was set to an empty text from one that was not set, which has to be
    // removed again.
    bool m_had = false;
    std::string m_old;
};

// F is a function pointer type. A missing export comes back as null, so a caller that does not
// check it relies on the export being there.
template <typename F>
F proc(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A file that cannot be opened reads as an empty string, so a log that was never written fails a
// comparison instead of stopping the test.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A failed call returns 0 and so gives an empty string. A truncated name would return the whole
// buffer size, terminator included, which is why the buffer is several times MAX_PATH.
std::string file_name_of(HMODULE module)
{
    char buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
    return std::string(buffer, n);
}

class ModuleTest : public ::testing::Test {
protected:
    // The order of these three members matters: each is initialised from the one before it, and
    // the variable is restored before the folder object is destroyed.
    vl::testing::TempRoot root;
    std::string log = root.path() + "/entry.log";
    ScopedEnv log_env { "VALTO_TEST_ENTRY_LOG", log };
};

TEST_F(ModuleTest, EntryPointRunsOnFirstLoadAndLastFree)
{
    size_t before = vl::loaded_module_count();
    HMODULE a = LoadLibraryA(module_path("RESTEST.DLL").c_str());
    ASSERT_NE(a, nullptr);
    // The other spelling has to lead to the same file. This load only raises the count to 2, so
    // the log keeps its single attach line.
    HMODULE b = LoadLibraryA(module_path("restest.dll").c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(vl::loaded_module_count(), before + 1);
    EXPECT_EQ(read_text(log), "attach 1\n");
    ASSERT_TRUE(FreeLibrary(a));
    EXPECT_EQ(read_text(log), "attach 1\n");
    EXPECT_EQ(vl::loaded_module_count(), before + 1);
    ASSERT_TRUE(FreeLibrary(b));
    EXPECT_EQ(read_text(log), "attach 1\ndetach 1\n");
    EXPECT_EQ(vl::loaded_module_count(), before);
    // The last free removed the table entry, so one more is refused instead of taking the count
    // below zero.
    EXPECT_FALSE(FreeLibrary(b));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, LoadingAgainFollowsTheFileThePathNames)
{
    // A module loaded through a link is counted again while the link names
    // it; once the link names another module, that one is loaded.
    fs::path link = fs::path(root.path()) / "LINKED.DLL";
    fs::create_symlink(module_path("RESTEST.DLL"), link);
    HMODULE first = LoadLibraryA(link.string().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LoadLibraryA(link.string().c_str()), first);
    EXPECT_EQ(read_text(log), "attach 1\n");

    fs::remove(link);
    fs::create_symlink(module_path("RESPLAIN.DLL"), link);
    // The path is remembered with the device and inode it had. They no longer match, so the
    // remembered module is passed over and the file is loaded anew, while the first module stays
    // loaded with a count of 2.
    HMODULE second = LoadLibraryA(link.string().c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The stored path has its links resolved, so it names the target and not LINKED.DLL.
    EXPECT_EQ(file_name_of(second), fs::canonical(module_path("RESPLAIN.DLL")).string());
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(read_text(log), "attach 1\nattach 1\ndetach 1\n");

    // The first was loaded twice; after its last free a load starts it again.
    fs::remove(link);
    fs::create_symlink(module_path("RESTEST.DLL"), link);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    // The link names the first file again, but both of its references are gone, so nothing
    // remembered may be reused and the entry point must run once more.
    HMODULE again = LoadLibraryA(link.string().c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(read_text(log), "attach 1\nattach 1\ndetach 1\ndetach 1\nattach 1\n");
    EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(ModuleTest, RefusingEntryPointFailsTheLoad)
{
    ScopedEnv fail("VALTO_TEST_ENTRY_FAIL", "1");
    size_t before = vl::loaded_module_count();
    EXPECT_EQ(LoadLibraryA(module_path("RESTEST.DLL").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
    // A module that refuses the attach still gets a detach before it is unloaded.
    EXPECT_EQ(read_text(log), "attach 1\ndetach 1\n");
    EXPECT_EQ(vl::loaded_module_count(), before);
}

TEST_F(ModuleTest, ProcAddressesAndHandles)
{
    HMODULE m = LoadLibraryA(module_path("RESTEST.DLL").c_str());
    ASSERT_NE(m, nullptr);
    auto value = reinterpret_cast<int (*)()>(GetProcAddress(m, "restest_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    // The module's own handle, as its entry point and its code see it.
    auto self = proc<HMODULE (*)()>(m, "restest_self");
    auto this_module = proc<HMODULE (*)()>(m, "restest_this_module");
    EXPECT_EQ(self(), m);
    EXPECT_EQ(this_module(), m);
    EXPECT_EQ(vl_module_from_address(reinterpret_cast<const void*>(value)), m);
    // Names it imports are not its exports.
    EXPECT_EQ(GetProcAddress(m, "LoadLibraryA"), nullptr);
    // The host's symbol search also covers libraries the module links. The lookup therefore checks
    // which object holds the address and reports a foreign one as not found.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(m, "no_such_export"), nullptr);
    // A number in place of a name is refused before it could be read as a string.
    EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), nullptr);

    EXPECT_EQ(GetModuleHandleA("restest.dll"), m);
    // A name without a dot gets ".DLL" added and is then compared without regard to case.
    EXPECT_EQ(GetModuleHandleA("RESTEST"), m);
    EXPECT_EQ(GetModuleHandleA(module_path("RESTEST.DLL").c_str()), m);
    EXPECT_EQ(GetModuleHandleA("NOTLOADED.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleA(nullptr), vl_this_module());

    EXPECT_EQ(file_name_of(m), fs::canonical(module_path("RESTEST.DLL")).string());
    EXPECT_EQ(file_name_of(nullptr), fs::canonical("/proc/self/exe").string());
    FreeLibrary(m);
    // Looking up a handle takes no reference, so the one free above was enough to unload the
    // module.
    EXPECT_EQ(GetModuleHandleA("restest.dll"), nullptr);
}

TEST_F(ModuleTest, FileNameTruncatesLikeWindows)
{
    HMODULE m = LoadLibraryA(module_path("RESTEST.DLL").c_str());
    ASSERT_NE(m, nullptr);
    std::string full = file_name_of(m);
    char buffer[8];
    // Eight bytes hold seven characters and the terminator. On truncation the result is the buffer
    // size, 8, not the length of the text.
    EXPECT_EQ(GetModuleFileNameA(m, buffer, sizeof buffer), DWORD(sizeof buffer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buffer), full.substr(0, 7));
    // An address on the stack is not the base of a loaded object, so it is no module handle.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(buffer), buffer, sizeof buffer), 0u);
    FreeLibrary(m);
}

TEST_F(ModuleTest, SearchOrder)
{
    fs::path first = fs::path(root.path()) / "first";
    fs::path second = fs::path(root.path()) / "second";
    fs::path current = fs::path(root.path()) / "current";
    fs::path caller = fs::path(root.path()) / "caller";
    for (const fs::path& p : { first, second, current, caller })
        fs::create_directories(p);
    // Each copy is a file of its own, so the path of the loaded module shows which folder won.
    fs::copy_file(module_path("RESTEST.DLL"), first / "restest.dll");
    fs::copy_file(module_path("RESTEST.DLL"), second / "RESTEST.DLL");
    fs::copy_file(module_path("RESPLAIN.DLL"), current / "Current.Dll");
    fs::copy_file(module_path("RESTEST.DLL"), caller / "LOADER.DLL");
    fs::copy_file(module_path("RESPLAIN.DLL"), caller / "sibling.dll");

    {
        // VALTO_PATH comes first, in its order; names match without case.
        ScopedEnv path("VALTO_PATH", first.string() + ":" + second.string());
        HMODULE m = LoadLibraryA("RESTEST.DLL");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(file_name_of(m), (first / "restest.dll").string());
        FreeLibrary(m);
        // This hides the value set above until the block ends. The double colon makes an empty
        // entry, which the search skips.
        ScopedEnv swapped("VALTO_PATH", second.string() + "::" + first.string());
        m = LoadLibraryA("restest");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(file_name_of(m), (second / "RESTEST.DLL").string());
        FreeLibrary(m);
    }
    {
        // The current folder.
        std::string old = fs::current_path().string();
        // The current folder belongs to the whole process, so it is put back right after the load,
        // before a failed assertion could leave the test.
        fs::current_path(current);
        HMODULE m = LoadLibraryA("CURRENT.DLL");
        fs::current_path(old);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(file_name_of(m), (current / "Current.Dll").string());
        FreeLibrary(m);
    }
    {
        // The folder of the module that calls.
        HMODULE loader = LoadLibraryA((caller / "LOADER.DLL").string().c_str());
        ASSERT_NE(loader, nullptr);
        // The load has to be made by code inside LOADER.DLL, because the search takes the caller's
        // folder from the return address.
        auto load = proc<HMODULE (*)(const char*)>(loader, "restest_load");
        HMODULE sibling = load("SIBLING.DLL");
        ASSERT_NE(sibling, nullptr);
        EXPECT_EQ(file_name_of(sibling), (caller / "sibling.dll").string());
        FreeLibrary(sibling);
        // The test program's own folder has no such file.
        EXPECT_EQ(LoadLibraryA("SIBLING.DLL"), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
        FreeLibrary(loader);
    }
    {
        // build/bin, where the platform's own libraries are.
        HMODULE m = LoadLibraryA("libvlcore.so");
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(FreeLibrary(m));
        // A name that is not in the module table is still found among the objects the host loader
        // holds.
        EXPECT_NE(GetModuleHandleA("libvlcore.so"), nullptr); // linked, so it stays
    }
    EXPECT_EQ(LoadLibraryA("NOSUCHMOD.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(current / "JUNK.DLL") << "not a module";
    EXPECT_EQ(LoadLibraryA((current / "JUNK.DLL").string().c_str()), nullptr);
    // The file was found but the host loader refused it, which is a different error from a missing
    // module.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));
}

} // namespace
