// Tests of the registry calls: case rules, enumeration order, buffer sizes,
// access rights, deletion and handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"

namespace {

// Pins down the behaviour of the registry calls within one process, from paths and names through
// buffer sizes to rights and handles. Tests build a small tree under the fixture's root, usually
// through its helpers, and call the API directly where the exact result code or a size matters.
// Names are often written in one case and looked up in another, so case rules are exercised along
// the way. Sizes are tried just below and exactly at the limit.
TEST_F(RegistryTest, CreateMakesIntermediateKeysAndReportsDisposition)
{
    DWORD disposition = 0;
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Valto\\WCH3\\Debug", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // One create call made all four levels, so the intermediate keys open too, in whatever case.
    // The next line shows that a trailing backslash is accepted.
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "software\\VALTO"));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\valto\\wch3\\DEBUG\\"));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Software\\Valto"));
    EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, "Software"));

    // The disposition describes the last key in the path, which exists here despite the different
    // case.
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
    // Counts are compared with this starting value, so handles already open elsewhere do not
    // matter.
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
    // Closing the same handle twice is refused and must not lower the count a second time, as the
    // next line checks.
    EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE);
    EXPECT_EQ(vl::registry_open_key_count(), before);
}

TEST_F(RegistryTest, MalformedPathsAreRejected)
{
    HKEY key = nullptr;
    // A leading, a doubled and a lone backslash each leave an empty name in the path. The out
    // handle must stay null after the refusal.
    for (const char* path : { "\\Software", "a\\\\b", "\\" }) {
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_BAD_PATHNAME)
            << path;
        EXPECT_EQ(key, nullptr);
    }
    // A well formed path to a missing key gives a different error from a malformed one.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Missing\\Key", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // The long form refuses a null path, whereas RegCreateKeyA accepts one and returns the parent
    // handle.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DoubleByteNamesSplitAndFoldRight)
{
    // The second byte of these characters is 0x5C ('\') or an ASCII letter:
    // neither may split the path or be folded.
    const char* hyouji = "\x95\x5C\x8E\xA6"; // 表示
    // The literal is in two pieces because 'a' is a hex digit and would otherwise be taken as part
    // of the \x5C escape.
    const char* so_a = "\x83\x5C" "a"; // ソa
    HKEY key = create(HKEY_LOCAL_MACHINE, (std::string("Software\\") + hyouji + "\\" + so_a).c_str());
    RegCloseKey(key);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    // Exactly one subkey with all four bytes proves that the path was not cut inside the
    // character.
    EXPECT_EQ(subkeys(software), std::vector<std::string> { hyouji });
    RegCloseKey(software);
    // Only the final letter differs from the created name. The trail byte 0x5C is left alone while
    // the real 'a' matches 'A'.
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\") + hyouji + "\\" + "\x83\x5C" "A").c_str()));

    key = create(HKEY_LOCAL_MACHINE, "Software\\Kana");
    RegCloseKey(create(key, "\x83\x61")); // trail byte 'a'
    RegCloseKey(create(key, "\x83\x41")); // trail byte 'A': another character
    // Folding the trail byte 0x61 to 0x41 would make both names equal and leave a single key.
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
    // The second write replaced the data but kept the spelling of the first, and no second value
    // appeared.
    EXPECT_EQ(value_names(key), std::vector<std::string> { "ComStatus" });
    EXPECT_EQ(RegDeleteValueA(key, "COMSTATUS"), ERROR_SUCCESS);
    // Both spellings name one value, so it is already gone after the first delete.
    EXPECT_EQ(RegDeleteValueA(key, "ComStatus"), ERROR_FILE_NOT_FOUND);
    LONG rc = 0;
    read_dword(key, "ComStatus", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrder)
{
    HKEY key = create(HKEY_CURRENT_USER, "Order");
    // The keys are made out of order, so the listing can only match by sorting. "a1" comes before
    // "Ab" because '1' is lower than 'B', and the underscore follows 'Z' only when letters are
    // compared in upper case.
    for (const char* name : { "b", "_x", "A", "C", "a1", "Ab", "0" })
        RegCloseKey(create(key, name));
    // Compared upper-cased: '0' < 'A' < ... < 'Z' < '_'.
    EXPECT_EQ(subkeys(key), (std::vector<std::string> { "0", "A", "a1", "Ab", "b", "C", "_x" }));
    char name[8];
    // Index 2 is the third name in sorted order. With seven keys the last index is 6, so 7 is
    // already past the end.
    EXPECT_EQ(RegEnumKeyA(key, 2, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "a1");
    EXPECT_EQ(RegEnumKeyA(key, 7, name, sizeof name), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrder)
{
    HKEY key = create(HKEY_CURRENT_USER, "Values");
    // The empty name is the key's default value, and it takes its place in the order like the
    // others.
    for (const char* name : { "z", "a", "m", "" })
        ASSERT_EQ(set_dword(key, name, 1), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "A", 2), ERROR_SUCCESS); // rewriting keeps the place
    EXPECT_EQ(value_names(key), (std::vector<std::string> { "z", "a", "m", "" }));
    ASSERT_EQ(RegDeleteValueA(key, "a"), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "a", 3), ERROR_SUCCESS); // re-created: last
    EXPECT_EQ(value_names(key), (std::vector<std::string> { "z", "m", "", "a" }));
    // The default value: a null and an empty name are the same value.
    ASSERT_EQ(set_dword(key, nullptr, 7), ERROR_SUCCESS);
    // The value was created above under the empty name, so reading 7 there shows that the null
    // name reached the same one.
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

    // Each row gives the capacity offered, the expected result and the size reported back. Nine
    // bytes are needed, so 8 is one short and 9 is the exact fit.
    struct Case {
        DWORD capacity;
        LONG result;
        DWORD size_after;
    };
    for (Case c : { Case { 0, ERROR_MORE_DATA, 9 }, Case { 8, ERROR_MORE_DATA, 9 }, Case { 9, ERROR_SUCCESS, 9 },
             Case { 256, ERROR_SUCCESS, 9 } }) {
        char buffer[256];
        // The fill makes any stray write visible: after a refused query the first byte must still
        // be 'x'.
        std::memset(buffer, 'x', sizeof buffer);
        size = c.capacity;
        type = 0;
        EXPECT_EQ(RegQueryValueExA(key, "installpath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
                  c.result)
            << c.capacity;
        // The size reported is the value's own length in all cases, both 9 for a buffer too small
        // and 9 for one of 256 bytes.
        EXPECT_EQ(size, c.size_after) << c.capacity;
        EXPECT_EQ(type, DWORD(REG_SZ));
        // The comparison gives the length 9 explicitly; built from the pointer alone, the string
        // would stop before the terminator and miss it.
        if (c.result == ERROR_SUCCESS)
            EXPECT_EQ(std::string(buffer, 9), std::string("C:\\Valto\0", 9));
        else
            EXPECT_EQ(buffer[0], 'x'); // nothing written
    }
    // Stored as written: a string set without terminator comes back without one.
    ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    size = 0;
    // Without a buffer a size of 0 is a plain size query and succeeds, unlike the case above with
    // a buffer and capacity 0.
    ASSERT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    // Empty binary value.
    ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // Starting from 5 makes sure that the 0 checked below was set by the call.
    size = 5;
    BYTE byte = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, &byte, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    // Buffer without size, data pointer without length.
    EXPECT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    // A null data pointer is accepted with length 0, as for the empty value above, but not with a
    // length of 4.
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
    // The class buffer starts as "zz", so the empty string and size 0 below show that the call
    // filled in both.
    DWORD class_size = sizeof class_name;
    FILETIME written {};
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &name_size, nullptr, class_name, &class_size, &written), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Subkey");
    // The capacity passed in counts the terminator but the length returned does not: 7 in, 6 out.
    EXPECT_EQ(name_size, 6u);
    EXPECT_EQ(class_size, 0u);
    EXPECT_STREQ(class_name, "");
    // The high half of a FILETIME goes up about every 429 seconds from 1601, so any present day
    // time has it nonzero.
    EXPECT_NE(written.dwHighDateTime, 0u);
    // The short form takes the capacity by value, and the same limit applies: 6 is one too few.
    EXPECT_EQ(RegEnumKeyA(key, 0, name, 6), ERROR_MORE_DATA);

    DWORD type = 0;
    BYTE data[8] = {};
    // The blob has 5 bytes, so the data buffer is one short as well. The first call fails with
    // both sizes too small.
    DWORD data_size = 4;
    name_size = 6; // "Status" needs 7
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_MORE_DATA);
    // Now the name fits and the data alone causes the error; the call then reports the 5 bytes
    // needed.
    name_size = 7;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_MORE_DATA);
    EXPECT_EQ(data_size, 5u);
    // Both sizes were used as outputs by the calls before, so they are set to the full capacities
    // again.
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
    // Name maxima leave out the terminator, data sizes include it: "abcdef" gives 6, "LongerName"
    // gives 10, and the 11 characters of "printer one" give 12, which beats the 4 bytes of the
    // number.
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
    // This handle stays open through the deletions below, so that its behaviour after the key is
    // gone can be tested.
    key = create(HKEY_CURRENT_USER, "Tree\\Branch");
    ASSERT_EQ(set_dword(key, "w", 2), ERROR_SUCCESS);

    // A key with subkeys is refused and left whole. Once Leaf is deleted, Branch has none left.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Tree\\Branch"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "tree\\branch\\LEAF"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf"), ERROR_FILE_NOT_FOUND);

    // Creating Deeper also makes Leaf again, so the tree delete has two levels below Branch to
    // remove.
    RegCloseKey(create(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf\\Deeper"));
    RegCloseKey(create(HKEY_CURRENT_USER, "Tree\\Other"));
    EXPECT_EQ(vl::registry_delete_tree(HKEY_CURRENT_USER, "TREE\\Branch"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Tree\\Branch\\Leaf\\Deeper"));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, "Tree\\Branch"));
    // Other is a sibling of the deleted branch and must be untouched.
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, "Tree\\Other"));

    // The handle to the deleted key stays open but reaches nothing.
    EXPECT_EQ(set_dword(key, "w", 3), ERROR_KEY_DELETED);
    LONG rc = 0;
    read_dword(key, "w", &rc);
    EXPECT_EQ(rc, ERROR_KEY_DELETED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_KEY_DELETED);
    // A handle to a deleted key is still valid for closing, so this is a success and not an
    // invalid handle.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A key made again under the old name is a new key: no old values.
    key = create(HKEY_CURRENT_USER, "Tree\\Branch");
    // The value w was set on the old Branch, so an empty list shows that the name alone does not
    // bring it back.
    EXPECT_EQ(value_names(key), std::vector<std::string> {});
    RegCloseKey(key);

    // Hive roots are never deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(vl::registry_delete_tree(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(vl::registry_delete_tree(HKEY_LOCAL_MACHINE, "Nothing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRightsOfHandlesAreChecked)
{
    // This subkey gives the enumeration at index 0 something to return and serves as the key that
    // needs no create right.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Acl\\Existing"));
    HKEY setup = create(HKEY_LOCAL_MACHINE, "Acl");
    ASSERT_EQ(set_dword(setup, "v", 1), ERROR_SUCCESS);
    RegCloseKey(setup);

    // The flags say which operations a handle opened with these rights must allow; where a flag is
    // false, access denied is expected.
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
    // The counter gives each round a new key name. A name made in an earlier round would merely be
    // opened, which needs no create right.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        HKEY key = nullptr;
        // Opening succeeds for all the masks in the table, so the differences appear only when the
        // handle is used.
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Acl", 0, c.access, &key), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size),
                  c.query ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        // Asking for key information depends on the query right, even though the number requested
        // is that of the subkeys.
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
    // The reader could not have written 9 itself. It sees the change because both handles lead to
    // the same key.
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
    // A null subkey counts as empty here. No new handle is made by either call, so key and same
    // need only the one close below.
    ASSERT_EQ(RegCreateKeyA(key, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "short\\form", &again), ERROR_SUCCESS);
    // Opening by path gives a separate handle, which must be closed on its own.
    EXPECT_NE(again, key);
    EXPECT_EQ(read_dword(again, "X"), 5u);
    // RegOpenKeyExA with an empty subkey gives a second handle to the key.
    HKEY second = nullptr;
    // The long form differs from RegOpenKeyA here: an empty path still yields a new handle, closed
    // separately from again.
    ASSERT_EQ(RegOpenKeyExA(again, "", 0, KEY_READ, &second), ERROR_SUCCESS);
    EXPECT_NE(second, again);
    EXPECT_EQ(read_dword(second, "x"), 5u);
    RegCloseKey(second);
    RegCloseKey(again);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // Use after closing gives an invalid handle error, not the deleted key error, since the key
    // itself still exists.
    EXPECT_EQ(set_dword(key, "x", 1), ERROR_INVALID_HANDLE);
    // A made-up handle value is refused with an error code and not followed as a pointer.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t(0x1234)), "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    // Closing a predefined root reports success, unlike closing an ordinary handle twice.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

} // namespace
