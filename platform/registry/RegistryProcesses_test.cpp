// Tests of the registry shared between processes and threads: caches kept
// fresh across processes, inherited handles, whole values and concurrent
// writers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestSupport.h"

namespace {

// Checks the registry from more than one process or thread at a time, each test on the fixture's
// own root. The common pattern is that the parent opens a key and reads it so a cache could hold
// the answer, a child forked by in_child changes the store, and the parent reads again through its
// old handle. Child bodies report by return code, since a gtest failure recorded in a child would
// be lost when it exits. Two tests call fork directly because the parent must keep working while
// the child runs, and the last one uses threads inside one process.
TEST_F(RegistryTest, WarmCacheSeesAnotherProcessWriteAtOnce)
{
    HKEY key = create(HKEY_CURRENT_USER, "Shared\\Printer");
    ASSERT_EQ(set_dword(key, "ComStatus", 1), ERROR_SUCCESS);
    // Repeated reads give the cache its chance to answer, so the read after the child's write
    // would show a stale 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_dword(key, "ComStatus"), 1u); // warm
    // The subkey list is read while still empty for the same reason: the child's new key must
    // appear against a list already fetched.
    EXPECT_EQ(subkeys(key).size(), 0u);

    // A different code for each failing call lets the assertion on status show which step went
    // wrong.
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
    // read_dword presets its result to 0xDEADBEEF, so a read that fills in nothing cannot pass for
    // the child's 0.
    EXPECT_EQ(read_dword(key, "ComStatus"), 0u);
    EXPECT_EQ(subkeys(key), std::vector<std::string> { "Notify" });

    // The delete starts one level above the open key, so the parent's handle loses its key as part
    // of a tree and not by name.
    status = in_child([] { return vl::registry_delete_tree(HKEY_CURRENT_USER, "Shared") == ERROR_SUCCESS ? 0 : 1; });
    ASSERT_EQ(status, 0);
    LONG rc = 0;
    read_dword(key, "ComStatus", &rc);
    // The old handle reports a deleted key, while the path lookup on the next line simply finds
    // nothing to open.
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
    // This write touches neither Shared nor v. It brings the counter file back, so the second
    // child changes v with the new file already in place.
    ASSERT_EQ(in_child([] { return set_dword(HKEY_CURRENT_USER, "x", 2) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_EQ(in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
            return 1;
        return set_dword(k, "v", 2) == ERROR_SUCCESS ? 0 : 2;
    }), 0);
    // Readers look at the file again at most 100 ms later.
    ::usleep(250 * 1000);
    // The pause of 250 ms is well over the 100 ms bound, so a 1 here means a stale cache and not
    // unlucky timing.
    EXPECT_EQ(read_dword(key, "v"), 2u);
    // And this process's own writes now reach the new file.
    ASSERT_EQ(set_dword(key, "v", 3), ERROR_SUCCESS);
    // The child opens the key by path instead of using the inherited handle. Code 1 is a failed
    // open, code 2 a value other than 3.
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
        // The inherited handle is used for a read, a write and a key creation in turn, and the
        // last read confirms that the child sees its own write.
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
    // The parent last read 1 before the fork, so 2 must come from the child's write.
    EXPECT_EQ(read_dword(key, "v"), 2u);
    // Writing after the child has exited shows that its exit did not take the parent's connection
    // down with it.
    EXPECT_EQ(set_dword(key, "v", 3), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(key), std::vector<std::string> { "Sub" });
    RegCloseKey(key);
}

TEST_F(RegistryTest, WithoutCounterFileEveryReadGoesToTheStore)
{
    // A file where the run folder should be: no counter can be mapped, so
    // nothing may be answered from the cache.
    std::ofstream(root.path() + "/run") << "not a folder";
    // The blocking file is written before the first registry call of the test body, so the key is
    // already created and read without a counter.
    HKEY key = create(HKEY_CURRENT_USER, "NoCounter");
    ASSERT_EQ(set_dword(key, "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(key, "v"), 1u);
    ASSERT_EQ(in_child([] {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "NoCounter", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
            return 1;
        return set_dword(k, "v", 2) == ERROR_SUCCESS ? 0 : 2;
    }), 0);
    // There is no pause before this read, unlike in the cleared folder test: with no cache in play
    // the child's 2 must be seen immediately.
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
    // All edits go to a single registry_apply call, which is what makes them one commit. Capturing
    // them by reference works because in_child waits for the child before returning.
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
        // Only the two low bytes are filled in, lowest first, so values must stay below 65536. The
        // largest one used is 2499, or 0x09C3, stored as C3 09 00 00.
        edit.data = { BYTE(value), BYTE(value >> 8), 0, 0 };
        return edit;
    };
    // This mirrors what the store should hold. A step updates it before calling check_all, which
    // reads all eight keys, so a change missed on one key or leaking into another shows up.
    std::vector<DWORD> expected;
    for (int i = 0; i < kKeys; ++i)
        expected.push_back(DWORD(i));
    auto check_all = [&](const char* step) {
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(read_dword(keys[size_t(i)], "v"), expected[size_t(i)]) << step << ", key " << i;
    };

    warm();
    // A write outside the eight keys comes first; none of their values may change because of it.
    ASSERT_EQ(in_child([] { return set_dword(HKEY_CURRENT_USER, "x", 1) == ERROR_SUCCESS ? 0 : 1; }), 0);
    ASSERT_EQ(write_in_child({ set(3, 30) }), 0);
    expected[3] = 30;
    check_all("one key");

    warm();
    // Key 1 is written twice in the same commit, and the later edit must win: 11, not 10.
    ASSERT_EQ(write_in_child({ set(1, 10), set(6, 60), set(1, 11) }), 0);
    expected[1] = 11;
    expected[6] = 60;
    check_all("one commit");

    warm();
    // set supplies the path and value name; only the kind is changed, so the data it filled in has
    // no bearing on the test.
    vl::RegistryEdit removal = set(5, 0);
    removal.kind = vl::RegistryEdit::Kind::DeleteValue;
    ASSERT_EQ(write_in_child({ removal }), 0);
    LONG rc = 0;
    read_dword(keys[5], "v", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    // Putting 5 back brings the store in line with expected[5] again and gives the next warm call
    // a value to read.
    ASSERT_EQ(set_dword(keys[5], "v", 5), ERROR_SUCCESS);

    warm();
    std::vector<vl::RegistryEdit> many;
    for (int n = 0; n < 1500; ++n)
        many.push_back(set(n % kKeys, DWORD(1000 + n)));
    ASSERT_EQ(write_in_child(many), 0);
    // The last eight edits hit the keys once each, so they decide the final values: n = 1492
    // leaves 2492 in key 4, and n = 1499 leaves 2499 in key 3.
    for (int n = 1500 - kKeys; n < 1500; ++n)
        expected[size_t(n % kKeys)] = DWORD(1000 + n);
    check_all("more writes than the ring holds");

    // Many commits, one after another, all within the ring: each key's last
    // value is seen.
    warm();
    // Here the child writes through the handles it inherited, one call per value, instead of
    // passing a batch to registry_apply.
    ASSERT_EQ(in_child([&] {
                  for (int n = 0; n < 200; ++n)
                      if (set_dword(keys[size_t(n % kKeys)], "v", DWORD(5000 + n)) != ERROR_SUCCESS)
                          return 1;
                  return 0;
              }),
              0);
    // The deciding writes are n = 192 to 199, which leave 5192 in key 0 up to 5199 in key 7.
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
    // The value must exist before the fork, because the parent's reads require success from the
    // first one on.
    ASSERT_EQ(RegSetValueExA(key, "Status", 0, REG_BINARY, first.data(), DWORD(first.size())), ERROR_SUCCESS);

    // The pipe holds the parent back until the child has opened its key, so that the reads overlap
    // the writes.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t writer = ::fork();
    // Each path through the child ends in _exit; returning would let it carry on with the parent's
    // copy of the test run.
    if (writer == 0) {
        ::close(pipe_fds[0]);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Atomic", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
            ::_exit(1);
        char ready = 1;
        if (::write(pipe_fds[1], &ready, 1) != 1)
            ::_exit(2);
        // Even rounds write the 3000 byte value and odd ones the 1000 byte value, so the first
        // round already differs from what is stored.
        for (int i = 0; i < 300; ++i) {
            const std::vector<BYTE>& v = (i % 2) ? first : second;
            if (RegSetValueExA(k, "Status", 0, REG_BINARY, v.data(), DWORD(v.size())) != ERROR_SUCCESS)
                ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char ready = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the test fails instead of hanging.
    ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
    ::close(pipe_fds[0]);
    std::vector<BYTE> buffer(4096);
    int reads = 0;
    bool done = false;
    while (!done) {
        int status = 0;
        // With WNOHANG the call returns 0 while the writer runs. Once it has ended, the loop still
        // makes one last read.
        done = ::waitpid(writer, &status, WNOHANG) == writer;
        if (done) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // size carries the capacity in and the length out, so it must be reset to 4096 before each
        // query.
        DWORD size = DWORD(buffer.size()), type = 0;
        ASSERT_EQ(RegQueryValueExA(key, "Status", nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
        ASSERT_TRUE(size == first.size() || size == second.size()) << size;
        // The length picks the pattern to compare with, so 1000 bytes containing any 0x55 would
        // count as torn.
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
                // Besides its key, the writer sets a value of the same name on the hive root, so
                // the processes also compete for one key's values.
                if (set_dword(k, "i", DWORD(i)) != ERROR_SUCCESS || set_dword(HKEY_LOCAL_MACHINE, name.c_str(), 1))
                    return 2;
                RegCloseKey(k);
            }
            return 0;
        };
    };
    // The first child is forked directly so that it runs alongside the second; in_child would wait
    // for it to end.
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
        // Six characters are skipped, "Busy\" and the prefix letter, so "Busy\a39" must hold 39.
        EXPECT_EQ(read_dword(k, "i"), DWORD(std::atoi(name + 6))) << name;
        RegCloseKey(k);
    }
    // Two writers with 40 distinct names each leave 80 values on the root.
    EXPECT_EQ(value_names(HKEY_LOCAL_MACHINE).size(), 80u);
}

TEST_F(RegistryTest, ThreadsShareTheStore)
{
    // The threads only open this key, so it has to exist before they start.
    RegCloseKey(create(HKEY_CURRENT_USER, "Threads\\Shared"));
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Problems are counted in an atomic and checked after the joins. t is copied because the
        // loop changes it while threads run.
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
                // No other thread writes to this key, so the value read back must be exactly the
                // one just set.
                if (set_dword(k, "i", DWORD(i)) || read_dword(k, "i") != DWORD(i))
                    ++failures;
                if (set_dword(shared, ("t" + std::to_string(t)).c_str(), DWORD(i)))
                    ++failures;
                DWORD size = 0;
                LONG rc = RegQueryValueExA(shared, "t0", nullptr, nullptr, nullptr, &size);
                // Thread 0 is the one that creates t0. The others may ask before it has done so,
                // hence not found is accepted.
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
    // Each thread rewrites its own value 50 times, so four names remain, all ending at 49.
    EXPECT_EQ(value_names(shared).size(), 4u);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(read_dword(shared, ("t" + std::to_string(t)).c_str()), 49u);
    RegCloseKey(shared);
}

} // namespace
