// Tests of the registry calls: case rules, enumeration order, buffer sizes,
// access rights, deletion, several processes, and a broken or locked store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vl/registry.h"
#include "vl/test_root.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    vl::testing::TempRoot root;

    HKEY create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, access, nullptr, &key, disposition), ERROR_SUCCESS)
            << path;
        return key;
    }
    static LONG set_dword(HKEY key, const char* name, DWORD value)
    {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    static LONG set_string(HKEY key, const char* name, const std::string& text)
    {
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD(text.size() + 1));
    }
    static std::vector<std::string> subkeys(HKEY key)
    {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                break;
            }
            EXPECT_EQ(size, std::strlen(name));
            names.emplace_back(name);
        }
        return names;
    }
    static std::vector<std::string> value_names(HKEY key)
    {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            LONG rc = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                break;
            }
            names.emplace_back(name);
        }
        return names;
    }
    static DWORD read_dword(HKEY key, const char* name, LONG* rc_out = nullptr)
    {
        DWORD value = 0xDEADBEEF, size = sizeof value, type = 0;
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (rc_out)
            *rc_out = rc;
        return value;
    }
    static bool exists(HKEY parent, const char* path)
    {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(parent, path, 0, KEY_READ, &key);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }
};

TEST_F(RegistryTest, CreateMakesIntermediateKeysAndReportsDisposition)
{
    DWORD disposition = 0;
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3\\Debug", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "software\\VALTO"));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\valto\\wch3\\DEBUG\\"));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Software\\Valto"));
    EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, "Software"));

    key = create(HKEY_LOCAL_MACHINE, "software\\valto\\wch3\\debug", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    // A new leaf under existing keys is new even though its parents were not.
    key = create(HKEY_LOCAL_MACHINE, "software\\valto\\wch3\\Notify", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // The name keeps the case of its creation, not of later opens.
    HKEY valto = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VALTO\\WCH3", 0, KEY_READ, &valto), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(valto), (std::vector<std::string> { "Debug", "Notify" }));
    RegCloseKey(valto);
}

TEST_F(RegistryTest, OpenKeyCountFollowsOpensAndCloses)
{
    const size_t before = vl::registry_open_key_count();
    HKEY created = create(HKEY_CURRENT_USER, "Software\\Valto\\Count", KEY_ALL_ACCESS, nullptr);
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Valto", 0, KEY_READ, &opened), ERROR_SUCCESS);
    EXPECT_EQ(vl::registry_open_key_count(), before + 2);
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(vl::registry_open_key_count(), before + 2) << "a failed open holds nothing";
    RegCloseKey(created);
    RegCloseKey(opened);
    EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE);
    EXPECT_EQ(vl::registry_open_key_count(), before);
}

TEST_F(RegistryTest, MalformedPathsAreRejected)
{
    HKEY key = nullptr;
    for (const char* path : { "\\Software", "a\\\\b", "\\" }) {
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_BAD_PATHNAME)
            << path;
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Missing\\Key", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DoubleByteNamesSplitAndFoldRight)
{
    // The second byte of these characters is 0x5C ('\') or an ASCII letter:
    // neither may split the path or be folded.
    const char* hyouji = "\x95\x5C\x8E\xA6"; // 表示
    const char* so_a = "\x83\x5C" "a"; // ソa
    HKEY key = create(HKEY_LOCAL_MACHINE, (std::string("Software\\") + hyouji + "\\" + so_a).c_str());
    RegCloseKey(key);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(software), std::vector<std::string> { hyouji });
    RegCloseKey(software);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\") + hyouji + "\\" + "\x83\x5C" "A").c_str()));

    key = create(HKEY_LOCAL_MACHINE, "Software\\Kana");
    RegCloseKey(create(key, "\x83\x61")); // trail byte 'a'
    RegCloseKey(create(key, "\x83\x41")); // trail byte 'A': another character
    EXPECT_EQ(subkeys(key).size(), 2u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesKeepCaseAndCompareWithout)
{
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Valto");
    ASSERT_EQ(set_dword(key, "ComStatus", 1), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "COMSTATUS"), 1u);
    ASSERT_EQ(set_dword(key, "comstatus", 3), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "ComStatus"), 3u);
    EXPECT_EQ(value_names(key), std::vector<std::string> { "ComStatus" });
    EXPECT_EQ(RegDeleteValueA(key, "COMSTATUS"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "ComStatus"), ERROR_FILE_NOT_FOUND);
    LONG rc = 0;
    read_dword(key, "ComStatus", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrder)
{
    HKEY key = create(HKEY_CURRENT_USER, "Order");
    for (const char* name : { "b", "_x", "A", "C", "a1", "Ab", "0" })
        RegCloseKey(create(key, name));
    // Compared upper-cased: '0' < 'A' < ... < 'Z' < '_'.
    EXPECT_EQ(subkeys(key), (std::vector<std::string> { "0", "A", "a1", "Ab", "b", "C", "_x" }));
    char name[8];
    EXPECT_EQ(RegEnumKeyA(key, 2, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "a1");
    EXPECT_EQ(RegEnumKeyA(key, 7, name, sizeof name), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrder)
{
    HKEY key = create(HKEY_CURRENT_USER, "Values");
    for (const char* name : { "z", "a", "m", "" })
        ASSERT_EQ(set_dword(key, name, 1), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "A", 2), ERROR_SUCCESS); // rewriting keeps the place
    EXPECT_EQ(value_names(key), (std::vector<std::string> { "z", "a", "m", "" }));
    ASSERT_EQ(RegDeleteValueA(key, "a"), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "a", 3), ERROR_SUCCESS); // re-created: last
    EXPECT_EQ(value_names(key), (std::vector<std::string> { "z", "m", "", "a" }));
    // The default value: a null and an empty name are the same value.
    ASSERT_EQ(set_dword(key, nullptr, 7), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, ""), 7u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryValueSizesAndMoreData)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Sizes");
    ASSERT_EQ(set_string(key, "InstallPath", "C:\\Valto"), ERROR_SUCCESS); // 9 bytes with terminator
    DWORD type = 0, size = 0;
    // Size query: no buffer.
    ASSERT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 9u);

    struct Case {
        DWORD capacity;
        LONG result;
        DWORD size_after;
    };
    for (Case c : { Case { 0, ERROR_MORE_DATA, 9 }, Case { 8, ERROR_MORE_DATA, 9 }, Case { 9, ERROR_SUCCESS, 9 },
             Case { 256, ERROR_SUCCESS, 9 } }) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        size = c.capacity;
        type = 0;
        EXPECT_EQ(RegQueryValueExA(key, "installpath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
                  c.result)
            << c.capacity;
        EXPECT_EQ(size, c.size_after) << c.capacity;
        EXPECT_EQ(type, DWORD(REG_SZ));
        if (c.result == ERROR_SUCCESS)
            EXPECT_EQ(std::string(buffer, 9), std::string("C:\\Valto\0", 9));
        else
            EXPECT_EQ(buffer[0], 'x'); // nothing written
    }
    // Stored as written: a string set without terminator comes back without one.
    ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    // Empty binary value.
    ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    size = 5;
    BYTE byte = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, &byte, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    // Buffer without size, data pointer without length.
    EXPECT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationBuffersTooSmall)
{
    HKEY key = create(HKEY_CURRENT_USER, "Enum");
    RegCloseKey(create(key, "Subkey"));
    const BYTE blob[5] = { 1, 2, 3, 4, 5 };
    ASSERT_EQ(RegSetValueExA(key, "Status", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

    char name[16];
    DWORD name_size = 6; // "Subkey" needs 7 with its terminator
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    name_size = 7;
    char class_name[4] = "zz";
    DWORD class_size = sizeof class_name;
    FILETIME written {};
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &name_size, nullptr, class_name, &class_size, &written), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Subkey");
    EXPECT_EQ(name_size, 6u);
    EXPECT_EQ(class_size, 0u);
    EXPECT_STREQ(class_name, "");
    EXPECT_NE(written.dwHighDateTime, 0u);
    EXPECT_EQ(RegEnumKeyA(key, 0, name, 6), ERROR_MORE_DATA);

    DWORD type = 0;
    BYTE data[8] = {};
    DWORD data_size = 4;
    name_size = 6; // "Status" needs 7
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_MORE_DATA);
    name_size = 7;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_MORE_DATA);
    EXPECT_EQ(data_size, 5u);
    data_size = sizeof data;
    name_size = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Status");
    EXPECT_EQ(name_size, 6u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(data_size, 5u);
    EXPECT_EQ(std::memcmp(data, blob, 5), 0);
    name_size = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndMaxima)
{
    HKEY key = create(HKEY_CURRENT_USER, "Info");
    RegCloseKey(create(key, "ab"));
    RegCloseKey(create(key, "abcdef"));
    ASSERT_EQ(set_string(key, "Name", "printer one"), ERROR_SUCCESS); // 12 bytes
    ASSERT_EQ(set_dword(key, "LongerName", 1), ERROR_SUCCESS);
    DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &sub_keys, &max_sub, nullptr, &values, &max_name,
                               &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 2u);
    EXPECT_EQ(max_sub, 6u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(max_name, 10u);
    EXPECT_EQ(max_data, 12u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysTreeDeleteRemovesAll)
{
    HKEY key = create(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf");
    ASSERT_EQ(set_dword(key, "v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    key = create(HKEY_CURRENT_USER, "Tree\\Branch");
    ASSERT_EQ(set_dword(key, "w", 2), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Tree\\Branch"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "tree\\branch\\LEAF"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"), ERROR_FILE_NOT_FOUND);

    RegCloseKey(create(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf\\Deeper"));
    RegCloseKey(create(HKEY_CURRENT_USER, "Tree\\Other"));
    EXPECT_EQ(vl::registry_delete_tree(HKEY_CURRENT_USER, "TREE\\Branch"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf\\Deeper"));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Tree\\Branch"));
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, "Tree\\Other"));

    // The handle to the deleted key stays open but reaches nothing.
    EXPECT_EQ(set_dword(key, "w", 3), ERROR_KEY_DELETED);
    LONG rc = 0;
    read_dword(key, "w", &rc);
    EXPECT_EQ(rc, ERROR_KEY_DELETED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A key made again under the old name is a new key: no old values.
    key = create(HKEY_CURRENT_USER, "Tree\\Branch");
    EXPECT_EQ(value_names(key), std::vector<std::string> {});
    RegCloseKey(key);

    // Hive roots are never deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(vl::registry_delete_tree(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(vl::registry_delete_tree(HKEY_LOCAL_MACHINE, "Nothing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRightsOfHandlesAreChecked)
{
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Acl\\Existing"));
    HKEY setup = create(HKEY_LOCAL_MACHINE, "Acl");
    ASSERT_EQ(set_dword(setup, "v", 1), ERROR_SUCCESS);
    RegCloseKey(setup);

    struct Case {
        REGSAM access;
        bool query, set, enumerate, create_new;
    };
    const Case cases[] = {
        { KEY_READ, true, false, true, false },
        { KEY_WRITE, false, true, false, true },
        { KEY_QUERY_VALUE, true, false, false, false },
        { KEY_SET_VALUE, false, true, false, false },
        { KEY_ENUMERATE_SUB_KEYS, false, false, true, false },
        { KEY_ALL_ACCESS, true, true, true, true },
        { 0x80000000 /* GENERIC_READ */, true, false, true, false },
        { 0x02000000 /* MAXIMUM_ALLOWED */, true, true, true, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Acl", 0, c.access, &key), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size),
                  c.query ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  c.query ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        EXPECT_EQ(set_dword(key, "v", 2), c.set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        char name[32];
        size = sizeof name;
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
                  c.enumerate ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        std::string fresh = "New" + std::to_string(n++);
        HKEY child = nullptr;
        EXPECT_EQ(RegCreateKeyExA(key, fresh.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
                  c.create_new ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        RegCloseKey(child);
        // Opening an existing subkey needs no right on the parent.
        EXPECT_EQ(RegCreateKeyExA(key, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(child);
        // Deleting a value needs the set right; a refused one stays.
        EXPECT_EQ(RegDeleteValueA(key, "missing"), c.set ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        RegCloseKey(key);
    }
    // The rights are the handle's, not the key's: another handle may write.
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Acl", 0, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Acl", 0, KEY_WRITE, &writer), ERROR_SUCCESS);
    EXPECT_EQ(set_dword(writer, "v", 9), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(reader, "v"), 9u);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

TEST_F(RegistryTest, HandlesAndShortForms)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Short\\Form", &key), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "x", 5), ERROR_SUCCESS);
    HKEY same = nullptr;
    // An empty subkey hands back the very same handle.
    ASSERT_EQ(RegOpenKeyA(key, "", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
    ASSERT_EQ(RegCreateKeyA(key, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "short\\form", &again), ERROR_SUCCESS);
    EXPECT_NE(again, key);
    EXPECT_EQ(read_dword(again, "X"), 5u);
    // RegOpenKeyExA with an empty subkey gives a second handle to the key.
    HKEY second = nullptr;
    ASSERT_EQ(RegOpenKeyExA(again, "", 0, KEY_READ, &second), ERROR_SUCCESS);
    EXPECT_NE(second, again);
    EXPECT_EQ(read_dword(second, "x"), 5u);
    RegCloseKey(second);
    RegCloseKey(again);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(set_dword(key, "x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t(0x1234)), "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Runs body in a child process and returns its exit status.
template <typename F>
int in_child(F&& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = body();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(RegistryTest, WarmCacheSeesAnotherProcessWriteAtOnce)
{
    HKEY key = create(HKEY_CURRENT_USER, "Shared\\Printer");
    ASSERT_EQ(set_dword(key, "ComStatus", 1), ERROR_SUCCESS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_dword(key, "ComStatus"), 1u); // warm
    EXPECT_EQ(subkeys(key).size(), 0u);

    int status = in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared\\Printer", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return 1;
        DWORD v = 0;
        if (RegSetValueExA(k, "ComStatus", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
            return 2;
        HKEY sub = nullptr;
        if (RegCreateKeyExA(k, "Notify", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) != ERROR_SUCCESS)
            return 3;
        RegCloseKey(sub);
        RegCloseKey(k);
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_dword(key, "ComStatus"), 0u);
    EXPECT_EQ(subkeys(key), std::vector<std::string> { "Notify" });

    status = in_child([] { return vl::registry_delete_tree(HKEY_CURRENT_USER, "Shared") == ERROR_SUCCESS ? 0 : 1; });
    ASSERT_EQ(status, 0);
    LONG rc = 0;
    read_dword(key, "ComStatus", &rc);
    EXPECT_EQ(rc, ERROR_KEY_DELETED);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Shared\\Printer"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ClearedRunFolderDoesNotLeaveCachesStale)
{
    HKEY key = create(HKEY_CURRENT_USER, "Shared");
    ASSERT_EQ(set_dword(key, "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "v"), 1u); // warm
    // Someone clears <root>/run; the next process makes a new counter file.
    std::filesystem::remove_all(root.path() + "/run");
    ASSERT_EQ(in_child([] { return set_dword(HKEY_CURRENT_USER, "x", 2) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_EQ(in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
            return 1;
        return set_dword(k, "v", 2) == ERROR_SUCCESS ? 0 : 2;
    }), 0);
    // Readers look at the file again at most 100 ms later.
    ::usleep(250 * 1000);
    EXPECT_EQ(read_dword(key, "v"), 2u);
    // And this process's own writes now reach the new file.
    ASSERT_EQ(set_dword(key, "v", 3), ERROR_SUCCESS);
    EXPECT_EQ(in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &k) != ERROR_SUCCESS)
            return 1;
        return read_dword(k, "v") == 3 ? 0 : 2;
    }), 0);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HandlesInheritedAcrossForkWork)
{
    HKEY key = create(HKEY_CURRENT_USER, "Inherited");
    ASSERT_EQ(set_dword(key, "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "v"), 1u);
    // The child uses the parent's open handle; it must get its own
    // connection, and the parent's must keep working.
    int status = in_child([key] {
        if (read_dword(key, "v") != 1)
            return 1;
        if (set_dword(key, "v", 2) != ERROR_SUCCESS)
            return 2;
        HKEY sub = nullptr;
        if (RegCreateKeyExA(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) != ERROR_SUCCESS)
            return 3;
        RegCloseKey(sub);
        return read_dword(key, "v") == 2 ? 0 : 4;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_dword(key, "v"), 2u);
    EXPECT_EQ(set_dword(key, "v", 3), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(key), std::vector<std::string> { "Sub" });
    RegCloseKey(key);
}

TEST_F(RegistryTest, WithoutCounterFileEveryReadGoesToTheStore)
{
    // A file where the run folder should be: no counter can be mapped, so
    // nothing may be answered from the cache.
    std::ofstream(root.path() + "/run") << "not a folder";
    HKEY key = create(HKEY_CURRENT_USER, "NoCounter");
    ASSERT_EQ(set_dword(key, "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "v"), 1u);
    ASSERT_EQ(in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "NoCounter", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
            return 1;
        return set_dword(k, "v", 2) == ERROR_SUCCESS ? 0 : 2;
    }), 0);
    EXPECT_EQ(read_dword(key, "v"), 2u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, WarmCacheSeesEachKeyAnotherProcessWrote)
{
    // The cache drops only the keys another process wrote, so every way of
    // telling which ones must be right: one key, several in one commit, a
    // value deleted, and more writes than the shared ring of written keys
    // holds (which drops everything).
    const int kKeys = 8;
    std::vector<HKEY> keys;
    for (int i = 0; i < kKeys; ++i) {
        keys.push_back(create(HKEY_CURRENT_USER, ("Warm\\K" + std::to_string(i)).c_str()));
        ASSERT_EQ(set_dword(keys.back(), "v", DWORD(i)), ERROR_SUCCESS);
    }
    auto warm = [&] {
        for (HKEY key : keys)
            read_dword(key, "v");
    };
    auto write_in_child = [](std::vector<vl::RegistryEdit> edits) {
        return in_child([&] { return vl::registry_apply(edits) == ERROR_SUCCESS ? 0 : 1; });
    };
    auto set = [](int key, DWORD value) {
        vl::RegistryEdit edit;
        edit.kind = vl::RegistryEdit::Kind::SetValue;
        edit.root = HKEY_CURRENT_USER;
        edit.path = "Warm\\K" + std::to_string(key);
        edit.name = "v";
        edit.type = REG_DWORD;
        edit.data = { BYTE(value), BYTE(value >> 8), 0, 0 };
        return edit;
    };
    std::vector<DWORD> expected;
    for (int i = 0; i < kKeys; ++i)
        expected.push_back(DWORD(i));
    auto check_all = [&](const char* step) {
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(read_dword(keys[size_t(i)], "v"), expected[size_t(i)]) << step << ", key " << i;
    };

    warm();
    ASSERT_EQ(in_child([] { return set_dword(HKEY_CURRENT_USER, "x", 1) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_EQ(write_in_child({ set(3, 30) }), 0);
    expected[3] = 30;
    check_all("one key");

    warm();
    ASSERT_EQ(write_in_child({ set(1, 10), set(6, 60), set(1, 11) }), 0);
    expected[1] = 11;
    expected[6] = 60;
    check_all("one commit");

    warm();
    vl::RegistryEdit removal = set(5, 0);
    removal.kind = vl::RegistryEdit::Kind::DeleteValue;
    ASSERT_EQ(write_in_child({ removal }), 0);
    LONG rc = 0;
    read_dword(keys[5], "v", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(set_dword(keys[5], "v", 5), ERROR_SUCCESS);

    warm();
    std::vector<vl::RegistryEdit> many;
    for (int n = 0; n < 1500; ++n)
        many.push_back(set(n % kKeys, DWORD(1000 + n)));
    ASSERT_EQ(write_in_child(many), 0);
    for (int n = 1500 - kKeys; n < 1500; ++n)
        expected[size_t(n % kKeys)] = DWORD(1000 + n);
    check_all("more writes than the ring holds");

    // Many commits, one after another, all within the ring: each key's last
    // value is seen.
    warm();
    ASSERT_EQ(in_child([&] {
                  for (int n = 0; n < 200; ++n)
                      if (set_dword(keys[size_t(n % kKeys)], "v", DWORD(5000 + n)) != ERROR_SUCCESS)
                          return 1;
                  return 0;
              }),
              0);
    for (int n = 200 - kKeys; n < 200; ++n)
        expected[size_t(n % kKeys)] = DWORD(5000 + n);
    check_all("separate commits");
    for (HKEY key : keys)
        RegCloseKey(key);
}

TEST_F(RegistryTest, ReaderInAnotherProcessSeesWholeValues)
{
    // The writer alternates between two values of different lengths and
    // fillings; every read must be one of them entirely.
    const std::vector<BYTE> first(1000, 0xAA), second(3000, 0x55);
    HKEY key = create(HKEY_CURRENT_USER, "Atomic");
    ASSERT_EQ(RegSetValueExA(key, "Status", 0, REG_BINARY, first.data(), DWORD(first.size())), ERROR_SUCCESS);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
        ::close(pipe_fds[0]);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Atomic", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
            ::_exit(1);
        char ready = 1;
        if (::write(pipe_fds[1], &ready, 1) != 1)
            ::_exit(2);
        for (int i = 0; i < 300; ++i) {
            const std::vector<BYTE>& v = (i % 2) ? first : second;
            if (RegSetValueExA(k, "Status", 0, REG_BINARY, v.data(), DWORD(v.size())) != ERROR_SUCCESS)
                ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char ready = 0;
    ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
    ::close(pipe_fds[0]);
    std::vector<BYTE> buffer(4096);
    int reads = 0;
    bool done = false;
    while (!done) {
        int status = 0;
        done = ::waitpid(writer, &status, WNOHANG) == writer;
        if (done) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        DWORD size = DWORD(buffer.size()), type = 0;
        ASSERT_EQ(RegQueryValueExA(key, "Status", nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
        ASSERT_TRUE(size == first.size() || size == second.size()) << size;
        const std::vector<BYTE>& expected = size == first.size() ? first : second;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << "torn read at " << reads;
        ++reads;
    }
    EXPECT_GT(reads, 0);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesAllLand)
{
    // Two processes create keys and values under one parent at the same time;
    // the busy wait serialises them and nothing is lost.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Busy"));
    auto writer = [](const char* prefix) {
        return [prefix] {
            for (int i = 0; i < 40; ++i) {
                std::string name = prefix + std::to_string(i);
                HKEY k = nullptr;
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("Busy\\" + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &k, nullptr) != ERROR_SUCCESS)
                    return 1;
                if (set_dword(k, "i", DWORD(i)) != ERROR_SUCCESS || set_dword(HKEY_LOCAL_MACHINE, name.c_str(), 1))
                    return 2;
                RegCloseKey(k);
            }
            return 0;
        };
    };
    pid_t first = ::fork();
    if (first == 0)
        ::_exit(writer("a")());
    int second = in_child(writer("b"));
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second, 0);
    HKEY busy = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Busy", 0, KEY_READ, &busy), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(busy).size(), 80u);
    RegCloseKey(busy);
    for (const char* name : { "Busy\\a39", "Busy\\b0", "Busy\\b17" }) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &k), ERROR_SUCCESS) << name;
        EXPECT_EQ(read_dword(k, "i"), DWORD(std::atoi(name + 6))) << name;
        RegCloseKey(k);
    }
    EXPECT_EQ(value_names(HKEY_LOCAL_MACHINE).size(), 80u);
}

TEST_F(RegistryTest, ThreadsShareTheStore)
{
    RegCloseKey(create(HKEY_CURRENT_USER, "Threads\\Shared"));
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::string own = "Threads\\T" + std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                HKEY k = nullptr, shared = nullptr;
                if (RegCreateKeyExA(HKEY_CURRENT_USER, own.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                    nullptr) ||
                    RegOpenKeyExA(HKEY_CURRENT_USER, "Threads\\Shared", 0, KEY_ALL_ACCESS, &shared)) {
                    ++failures;
                    continue;
                }
                if (set_dword(k, "i", DWORD(i)) || read_dword(k, "i") != DWORD(i))
                    ++failures;
                if (set_dword(shared, ("t" + std::to_string(t)).c_str(), DWORD(i)))
                    ++failures;
                DWORD size = 0;
                LONG rc = RegQueryValueExA(shared, "t0", nullptr, nullptr, nullptr, &size);
                if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                    ++failures;
                RegCloseKey(shared);
                RegCloseKey(k);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Threads\\Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
    EXPECT_EQ(value_names(shared).size(), 4u);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(read_dword(shared, ("t" + std::to_string(t)).c_str()), 49u);
    RegCloseKey(shared);
}

TEST_F(RegistryTest, CorruptDatabaseFailsWithErrorCode)
{
    {
        std::ofstream out(root.path() + "/registry.db", std::ios::binary);
        std::string junk(8192, '\x5A');
        out << junk;
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(set_dword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_BADDB);
    char name[16];
    EXPECT_EQ(RegEnumKeyA(HKEY_LOCAL_MACHINE, 0, name, sizeof name), ERROR_BADDB);
}

// The tables of a database, each with its rows as text, in name order.
std::vector<std::string> database_contents(const std::string& path)
{
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return { "cannot open" };
    }
    std::vector<std::string> tables;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    for (const std::string& table : tables) {
        out.push_back("table " + table);
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const unsigned char* text = sqlite3_column_text(s, c);
                row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
    }
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW)
        out.push_back(std::string("journal ") + reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

TEST_F(RegistryTest, ForeignDatabaseIsRefusedAndLeftAsItIs)
{
    // Another program's SQLite file where the store should be: every call
    // reports a damaged store, and the file keeps its tables, rows and
    // journal mode (no registry tables are added to it).
    const char* const foreign[] = {
        "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes(text) VALUES('keep me');",
        // Tables of the store's names but of another shape.
        "CREATE TABLE keys(k TEXT, v TEXT); INSERT INTO keys VALUES('HKEY_LOCAL_MACHINE', 'mine');",
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, fold TEXT, written INTEGER);"
        "INSERT INTO keys VALUES(3, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 0);",
    };
    for (const char* sql : foreign) {
        vl::testing::TempRoot other;
        std::string path = other.path() + "/registry.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
        std::vector<std::string> before = database_contents(path);

        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_BADDB)
            << sql;
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB) << sql;
        EXPECT_EQ(set_dword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_BADDB) << sql;
        EXPECT_EQ(database_contents(path), before) << sql;
    }
}

TEST_F(RegistryTest, DamagedPagesFailWithErrorCode)
{
    // A valid store whose table pages are overwritten later: SQLite sees the
    // damage when it reads them, and the call reports it.
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Damaged");
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(set_string(key, ("Value" + std::to_string(i)).c_str(), std::string(200, 'v')), ERROR_SUCCESS);
    RegCloseKey(key);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Checkpoint the log into the file from a fresh connection, then wreck
        // everything after the first page.
        sqlite3* db = nullptr;
        sqlite3_open((std::string(::getenv("VALTO_ROOT")) + "/registry.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::fstream f(std::string(::getenv("VALTO_ROOT")) + "/registry.db",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        std::string junk(4096 * 8, '\xA5');
        f.write(junk.data(), std::streamsize(junk.size()));
        f.close();
        // Another write bumps the counter so the parent's cache is dropped.
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The parent's cache may still answer; a write must reach the file.
    LONG rc = set_dword(HKEY_LOCAL_MACHINE, "After", 1);
    EXPECT_TRUE(rc == ERROR_BADDB || rc == ERROR_REGISTRY_IO_FAILED) << rc;
    rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Damaged\\Deeper", 0, KEY_READ, &key);
    EXPECT_TRUE(rc == ERROR_BADDB || rc == ERROR_FILE_NOT_FOUND) << rc;
}

TEST_F(RegistryTest, WriteLockHeldElsewhereFailsWritesOnly)
{
    ::setenv("VALTO_REGISTRY_BUSY_MS", "50", 1);
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Locked");
    ASSERT_EQ(set_dword(key, "v", 1), ERROR_SUCCESS);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() + "/registry.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE vals SET type = type;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(set_dword(key, "v", 2), ERROR_REGISTRY_IO_FAILED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_REGISTRY_IO_FAILED);
    // Readers are not held up by a writer, also in a process that opens the
    // store only now.
    EXPECT_EQ(read_dword(key, "v"), 1u);
    int status = in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Locked", 0, KEY_READ, &k) != ERROR_SUCCESS)
            return 1;
        return read_dword(k, "v") == 1 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_EQ(set_dword(key, "v", 3), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "v"), 3u);
    RegCloseKey(key);
    ::unsetenv("VALTO_REGISTRY_BUSY_MS");
}

TEST_F(RegistryTest, ExclusivelyLockedDatabaseFailsThenRecovers)
{
    ::setenv("VALTO_REGISTRY_BUSY_MS", "50", 1);
    // The store is made by another process, so this one has no connection
    // when the lock is taken.
    ASSERT_EQ(in_child([] { return set_dword(HKEY_LOCAL_MACHINE, "v", 1) == ERROR_SUCCESS ? 0 : 1; }), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() + "/registry.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE vals SET type = type;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(key, nullptr);
    LONG rc = 0;
    read_dword(HKEY_LOCAL_MACHINE, "v", &rc);
    EXPECT_EQ(rc, ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(set_dword(HKEY_LOCAL_MACHINE, "v", 2), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_EQ(read_dword(HKEY_LOCAL_MACHINE, "v", &rc), 1u);
    EXPECT_EQ(rc, ERROR_SUCCESS);
    ::unsetenv("VALTO_REGISTRY_BUSY_MS");
}

TEST_F(RegistryTest, ApplyIsAllOrNothing)
{
    using Kind = vl::RegistryEdit::Kind;
    std::vector<vl::RegistryEdit> edits(3);
    edits[0] = { Kind::SetValue, HKEY_LOCAL_MACHINE, "Software\\Import", "a", REG_DWORD, { 1, 0, 0, 0 } };
    edits[1] = { Kind::CreateKey, HKEY_LOCAL_MACHINE, "Software\\Import\\Sub", "", REG_NONE, {} };
    edits[2] = { Kind::CreateKey, HKEY_LOCAL_MACHINE, "Bad\\\\Path", "", REG_NONE, {} };
    EXPECT_EQ(vl::registry_apply(edits), ERROR_BAD_PATHNAME);
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, "Software\\Import"));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, "Software"));

    edits.pop_back();
    edits.push_back({ Kind::DeleteValue, HKEY_LOCAL_MACHINE, "Software\\Import", "missing", REG_NONE, {} });
    edits.push_back({ Kind::DeleteKey, HKEY_LOCAL_MACHINE, "Software\\Nothing", "", REG_NONE, {} });
    ASSERT_EQ(vl::registry_apply(edits), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "Software\\Import\\Sub"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Import", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "A"), 1u);
    RegCloseKey(key);
}

} // namespace
