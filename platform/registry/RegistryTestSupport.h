// The registry tests' fixture: a private root and small helpers over the
// registry calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "vl/registry.h"
#include "vl/test_root.h"

// Gives the registry tests a root held for the length of one test, since gtest builds a new
// fixture object for each, and wraps the calls they repeat. Some helpers record a gtest
// expectation themselves, while the setters hand the result code back for the test to judge.
// in_child runs a body in a forked process that shares the root already set up.
class RegistryTest : public ::testing::Test {
protected:
    vl::testing::TempRoot root;

    // A failure is recorded without stopping the test. The caller must close the returned key.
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
        // The length includes the terminator, so an eight character text is stored as 9 bytes.
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD(text.size() + 1));
    }
    static std::vector<std::string> subkeys(HKEY key)
    {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            // The call overwrites size with the name's length, so the capacity is set again each
            // round.
            DWORD size = sizeof name;
            LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                // Any error ends the loop, but only running out of items passes.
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
        // The preset makes a read that stored nothing recognisable; callers needing the reason
        // pass rc_out.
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

// Runs body in a child process and returns its exit status.
template <typename F>
int in_child(F&& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // _exit skips destructors and exit handlers, so the child does not run cleanup that
        // belongs to the parent.
        int code = body();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 100 marks a child that did not exit normally, such as one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}
