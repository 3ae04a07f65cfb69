// Tests of the registry over a broken, foreign or locked store: clear error
// codes, nothing of the file changed, and recovery once the lock is gone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"

namespace {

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
