// AttachWindow against window tables owned by another process (the peer
// program plays the framework): lookups, slots, the long-name table, a full
// table and a missing one.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "WindowTableOwner.h"
#include "core/WindowTable.h"
#include "vl/owned.h"
#include "vl/shm.h"
#include "vl/test_root.h"
#include "vl/window.h"

// Runs AttachWindow in the test process against tables that a child process creates, then has the
// child read the slots back, so a stored handle is proved to cross the process border. Requests
// and answers are single text lines over two pipes, each request waiting for its answer. A table
// must be created before names are registered in it, and it is gone once the child has quit. The
// last test needs no child: it calls the table owner's functions directly and checks the raw
// record bytes.
extern char** environ;

namespace {

// The peer process, driven one line at a time.
class Peer {
public:
    // Starts the child with its standard input and output on two pipes. If a pipe cannot be made
    // or the spawn fails, m_pid stays or becomes -1, which running() reports, so tests check that
    // first.
    Peer()
    {
        const char* bin = std::getenv("VALTO_BIN");
        std::string program = std::string(bin ? bin : ".") + "/wintable_peer";
        std::vector<std::string> args;
        // With an emulator set, it becomes argv[0] and the peer program its first argument.
        if (const char* emulator = std::getenv("VALTO_EMULATOR"); emulator && *emulator)
            args.push_back(emulator);
        args.push_back(program);
        // These pointers lead into the strings of args, so args must be complete before this and
        // unchanged until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        // The child must not keep the write end of its own input, or it would never see end of
        // file there.
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. If it kept the write end of the answer pipe, fgets in
        // ask() would block forever after the child's death instead of seeing end of file.
        close(to_child[0]);
        close(from_child[1]);
        m_to = fdopen(to_child[1], "w");
        m_from = fdopen(from_child[0], "r");
    }
    ~Peer() { quit(); }
    bool running() const { return m_pid > 0; }
    // Sends one request and waits for one answer line, returned without its line end. A missing
    // pipe or a dead peer gives an empty string, which fails the caller's comparison.
    std::string ask(const std::string& line)
    {
        if (!m_to || !m_from)
            return "";
        std::fprintf(m_to, "%s\n", line.c_str());
        // A stream on a pipe is fully buffered: without the flush the request would stay here
        // while both sides wait.
        std::fflush(m_to);
        char buffer[256] = {};
        if (!std::fgets(buffer, sizeof buffer, m_from))
            return "";
        std::string answer(buffer);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
            answer.pop_back();
        return answer;
    }
    // Can be called repeatedly, as when a test quits early and the destructor follows, because
    // each member is reset once used.
    void quit()
    {
        if (m_to) {
            std::fprintf(m_to, "quit\n");
            std::fclose(m_to);
            m_to = nullptr;
        }
        if (m_from) {
            std::fclose(m_from);
            m_from = nullptr;
        }
        if (m_pid > 0) {
            int status;
            // Blocks until the child has ended, so its handles are closed when quit() returns. The
            // missing-table check after peer.quit() relies on this.
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
};

HWND handle(uint32_t v) { return vl::hwnd_from_value(v); }

class WindowTableTest : public ::testing::Test {
protected:
    vl::testing::TempRoot m_root;
};

TEST_F(WindowTableTest, MissingTableReturnsMinusOne)
{
    EXPECT_EQ(AttachWindow("PRN", "", handle(0x1234), 1), -1);
    EXPECT_EQ(AttachWindow(nullptr, nullptr, handle(0x1234), 1), -1);
}

TEST_F(WindowTableTest, AttachStoresInTheKindsSlotAcrossProcesses)
{
    Peer peer;
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(peer.ask("create 10 WchMapFile_03"), "ok");
    // Only the end marker: not found.
    EXPECT_EQ(AttachWindow("PRN", "", handle(0x1234), 1), -2);
    // The request holds the kind, the handle value and the name; the first number of the answer is
    // the register result.
    ASSERT_EQ(peer.ask("register 0 77 prn"), "0 0");
    ASSERT_EQ(peer.ask("register 0 5 \\\\srv\\queue"), "0 0");

    // Case-insensitive match; kind 1 slot.
    EXPECT_EQ(AttachWindow("PRN", "other", handle(0x1234), 1), 0);
    EXPECT_EQ(peer.ask("slot 1 prn"), std::to_string(0x1234));
    EXPECT_EQ(peer.ask("slot 0 prn"), "77");
    // Kind 2 shares kind 1's slot; kind 3 has its own; kind 4 stores nothing.
    EXPECT_EQ(AttachWindow("prn", "", handle(0x5678), 2), 0);
    EXPECT_EQ(peer.ask("slot 1 prn"), std::to_string(0x5678));
    EXPECT_EQ(AttachWindow("Prn", "", handle(0x9), 3), 0);
    EXPECT_EQ(peer.ask("slot 3 prn"), "9");
    // The record is found, hence 0, but kind 4 has no slot; the three reads below show that no
    // other slot was touched.
    EXPECT_EQ(AttachWindow("PRN", "", handle(0xAAAA), 4), 0);
    EXPECT_EQ(peer.ask("slot 0 prn"), "77");
    EXPECT_EQ(peer.ask("slot 1 prn"), std::to_string(0x5678));
    EXPECT_EQ(peer.ask("slot 3 prn"), "9");
    // An empty local name selects the network name.
    EXPECT_EQ(AttachWindow("", "\\\\SRV\\Queue", handle(0x42), 1), 0);
    // The peer answers in decimal: 0x42 is 66.
    EXPECT_EQ(peer.ask("slot 1 \\\\srv\\queue"), "66");
    // A name that is not there.
    EXPECT_EQ(AttachWindow("absent", "", handle(1), 1), -2);

    // The table lives while its owner holds it.
    peer.quit();
    EXPECT_EQ(AttachWindow("PRN", "", handle(0x1234), 1), -1);
}

TEST_F(WindowTableTest, LongNamesUseTheLongTableOnly)
{
    const std::string long_name(300, 'L');
    Peer peer;
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(peer.ask("create 10 WchMapFile_03"), "ok");
    // The short table exists but a 300-character name never looks there.
    EXPECT_EQ(AttachWindow(long_name.c_str(), "", handle(0x77), 1), -1);
    // The same lookup now gives -2 instead of -1: the long table exists but lacks the name.
    ASSERT_EQ(peer.ask("create 300 WchMapFile2_03"), "ok");
    EXPECT_EQ(AttachWindow(long_name.c_str(), "", handle(0x77), 1), -2);
    ASSERT_EQ(peer.ask("register 0 1 " + long_name), "0 0");
    EXPECT_EQ(AttachWindow(long_name.c_str(), "", handle(0x77), 1), 0);
    EXPECT_EQ(peer.ask("slot 1 " + long_name), std::to_string(0x77));
    // A 260-character name still belongs to the short table.
    const std::string edge(260, 'e');
    ASSERT_EQ(peer.ask("register 0 1 " + edge), "0 0");
    EXPECT_EQ(AttachWindow(edge.c_str(), "", handle(0x88), 1), 0);
    EXPECT_EQ(peer.ask("slot 1 " + edge), std::to_string(0x88));
}

TEST_F(WindowTableTest, FullTableWithoutEndMarkerReturnsOne)
{
    Peer peer;
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(peer.ask("create 10 WchMapFile_03"), "ok");
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(peer.ask("register 0 1 p" + std::to_string(i)), "0 0") << i;
    // RegisterResult::Full: no record is left.
    EXPECT_EQ(peer.ask("register 0 1 one-more"), "3 0");
    EXPECT_EQ(AttachWindow("absent", "", handle(1), 1), 1);
    // The last of the 500 names is still found, so the limit does not cut off the final record.
    EXPECT_EQ(AttachWindow("P499", "", handle(0x31), 1), 0);
    EXPECT_EQ(peer.ask("slot 1 p499"), std::to_string(0x31));
}

TEST_F(WindowTableTest, OwnerRegistersReleasesAndReusesRecords)
{
    vl::testing::TempRoot root;
    // The handle has to stay open for the whole test, since the mapping lives only as long as
    // something holds it.
    vl::OwnedHandle table(wintable::create_table(5, window_table::kShortMappingName));
    ASSERT_TRUE(table);
    int32_t existing = 0;
    using wintable::RegisterResult;
    EXPECT_EQ(wintable::register_window("A", 0, 10, &existing), RegisterResult::Registered);
    EXPECT_EQ(wintable::register_window("B", 0, 20, &existing), RegisterResult::Registered);
    EXPECT_EQ(wintable::register_window("a", 0, 11, &existing), RegisterResult::AlreadyRegistered);
    EXPECT_EQ(existing, 10);
    // The same name with another kind fills a free slot of the existing record.
    EXPECT_EQ(wintable::register_window("a", 3, -1, &existing), RegisterResult::Registered);
    // Cleared so that the check below would notice a value being passed back.
    existing = 0;
    EXPECT_EQ(wintable::register_window("a", 3, 5, &existing), RegisterResult::AlreadyRegistered);
    EXPECT_EQ(existing, 0) << "a reserved slot (-1) is not passed back";
    EXPECT_EQ(wintable::register_window("A", 7, 5, &existing), RegisterResult::BadArgument);
    // Releasing one kind keeps the record while another slot is used.
    EXPECT_TRUE(wintable::release_window("A", 0));
    int32_t value = 0;
    EXPECT_TRUE(wintable::read_slot("A", 3, &value));
    // The reserved value -1 counts as used, so the record outlived the release of kind 0.
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(wintable::release_window("A", 3));
    EXPECT_FALSE(wintable::read_slot("A", 3, &value));
    // The freed first record is taken again before the end.
    EXPECT_EQ(wintable::register_window("C", 1, 30, &existing), RegisterResult::Registered);
    vl::OwnedView mapped(MapViewOfFile(table.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(mapped);
    const auto* view = static_cast<const uint8_t*>(mapped.get());
    EXPECT_EQ(view[0], 'C');
    // Records are 274 bytes apart. B kept its place at 274 while C took over offset 0, and the end
    // marker still stands at 548, so the table did not grow.
    EXPECT_EQ(view[274], 'B');
    EXPECT_EQ(view[2 * 274], 0xFF);
}

} // namespace
