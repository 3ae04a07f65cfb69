// The raw port's wrapper check: exact job start and end streams accepted,
// anything else rejected.
#include "JobCheck.h"

#include <gtest/gtest.h>

namespace vlprinter {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds the characters alone, with no terminating zero; control and zero bytes are pushed as
// numbers by the callers.
void add(Bytes& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// The job start stream, built part by part: exit sequence, "@KTX " line,
// STARTJOB line with the optional names, language line, job command with four
// zero parameter bytes.
Bytes start_stream(std::string_view machine, std::string_view user)
{
    // Nothing here comes from the constants in JobCheck.cpp, so a byte changed on one side only
    // makes the tests fail.
    Bytes out = { 0x1B, 0x01 };
    add(out, "@KTX ");
    out.push_back(0x0A);
    add(out, "@KTX ");
    add(out, "STARTJOB");
    if (!machine.empty()) {
        add(out, " MACHINE=\"");
        add(out, machine);
        add(out, "\"");
    }
    if (!user.empty()) {
        add(out, " USER=\"");
        add(out, user);
        add(out, "\"");
    }
    out.push_back(0x0A);
    add(out, "@KTX ");
    add(out, "EN ");
    add(out, "LA=KORU/PDL");
    out.push_back(0x0A);
    out.push_back(0x1D);
    add(out, "4");
    add(out, "vlt{I");
    out.insert(out.end(), { 0, 0, 0, 0 });
    return out;
}

Bytes end_stream()
{
    Bytes out = { 0x1D };
    add(out, "2");
    add(out, "vlt{I");
    out.insert(out.end(), { 0x01, 0x00, 0x1B, 0x01 });
    add(out, "@KTX ");
    out.push_back(0x0A);
    return out;
}

Bytes job(std::string_view machine, std::string_view user, size_t body_size)
{
    Bytes out = start_stream(machine, user);
    // As 7 and 256 share no factor, any 256 bytes in a row hold every byte value once. The
    // 5000-byte body therefore also contains the control bytes that the wrapper uses.
    for (size_t i = 0; i < body_size; ++i)
        out.push_back(uint8_t(i * 7));
    Bytes end = end_stream();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// A job with no names whose STARTJOB line carries `part` after the keyword.
Bytes after_startjob(std::string_view part)
{
    Bytes b = job("", "", 10);
    size_t at = 2 + 6 + 5 + 8;
    b.insert(b.begin() + long(at), part.begin(), part.end());
    return b;
}

// Feeds the job in pieces of the given size, the last one possibly shorter; 0 means all at once.
// An empty job never reaches feed(), so finish() is asked about a checker that has seen nothing.
JobVerdict check(const Bytes& bytes, size_t piece = 0)
{
    JobCheck check;
    if (piece == 0)
        piece = bytes.size() ? bytes.size() : 1;
    for (size_t at = 0; at < bytes.size(); at += piece)
        check.feed({ bytes.data() + at, std::min(piece, bytes.size() - at) });
    return check.finish();
}

TEST(JobCheck, EndStreamMatchesTable)
{
    // Compares the public end stream with the one built by hand here, which the other tests rely
    // on as well.
    Bytes expected = end_stream();
    auto actual = job_end_stream();
    EXPECT_EQ(Bytes(actual.begin(), actual.end()), expected);
}

TEST(JobCheck, AcceptsExactWrappers)
{
    struct Case {
        std::string machine, user;
        size_t body;
    };
    const Case cases[] = {
        { "", "", 0 },
        { "", "", 5000 },
        { "PC01", "", 100 },
        { "", "taro", 100 },
        { "PC01", "taro", 100 },
        { "A\" USER=\"B", "C", 10 }, // names go unescaped; the last split wins
        { std::string(260, 'm'), std::string(300, 'u'), 10 },
    };
    for (const Case& c : cases) {
        Bytes bytes = job(c.machine, c.user, c.body);
        // The sizes reach both branches of feed(): 1 and 3 build the tail up bit by bit, 17 is
        // exactly the end stream's length and replaces the tail whole, and 4096 is more than the
        // head can hold. The verdict must not depend on the split.
        for (size_t piece : { size_t(0), size_t(1), size_t(3), size_t(17), size_t(4096) }) {
            JobVerdict verdict = check(bytes, piece);
            EXPECT_TRUE(verdict.accepted) << c.machine << "/" << c.user << " piece " << piece << ": " << verdict.reason;
            EXPECT_EQ(verdict.size, bytes.size());
        }
        JobVerdict verdict = check(bytes);
        if (c.machine == "A\" USER=\"B") {
            EXPECT_EQ(verdict.machine, "A\" USER=\"B");
            EXPECT_EQ(verdict.user, "C");
        } else {
            EXPECT_EQ(verdict.machine, c.machine);
            EXPECT_EQ(verdict.user, c.user);
        }
    }
}

TEST(JobCheck, RejectsMalformedWrappers)
{
    Bytes good = job("PC01", "taro", 50);
    // Edits a copy, so each case differs from the accepted job in one place only.
    auto changed = [&](auto edit) {
        Bytes b = good;
        edit(b);
        return b;
    };
    Bytes start = start_stream("PC01", "taro");
    Bytes end = end_stream();
    // Offsets from the end of the start stream hold whatever the names are. The job command fills
    // its last 11 bytes, so size - 10 is the "4" and size - 1 the last zero parameter; size - 14
    // is the D of PDL, two bytes before that command. Index 13 is the S of STARTJOB, after 8 bytes
    // of exit sequence and line and 5 of "@KTX ".
    const std::pair<const char*, Bytes> cases[] = {
        { "empty job", {} },
        { "no exit sequence", changed([](Bytes& b) { b.erase(b.begin(), b.begin() + 2); }) },
        { "lower-case keyword", changed([](Bytes& b) { b[13] = 's'; }) },
        { "wrong language", changed([&](Bytes& b) { b[start.size() - 14] = 'X'; }) },
        { "job command value 2 at the start", changed([&](Bytes& b) { b[start.size() - 10] = '2'; }) },
        { "missing parameter zero", changed([&](Bytes& b) { b[start.size() - 1] = 1; }) },
        { "no end stream", Bytes(good.begin(), good.end() - long(end.size())) },
        { "end stream cut by one byte", Bytes(good.begin(), good.end() - 1) },
        { "trailing byte after the end", changed([](Bytes& b) { b.push_back(0); }) },
        { "end value 4", changed([&](Bytes& b) { b[b.size() - end.size() + 1] = '4'; }) },
        { "empty machine name", after_startjob(" MACHINE=\"\"") },
        { "empty user name", after_startjob(" USER=\"\"") },
        { "text after STARTJOB", after_startjob(" COPIES=2") },
        { "machine name without closing quote", after_startjob(" MACHINE=\"PC01") },
        { "start and end only overlap", [&] {
             // Shorter than start + end: the end stream cannot be the job's own.
             Bytes b = start_stream("", "");
             // Dropping the last zero puts the end stream's first byte, 0x1D, where the fourth
             // parameter byte belongs. The result is 69 bytes long, one less than the shortest
             // valid job.
             b.resize(b.size() - 1);
             b.insert(b.end(), end.begin(), end.end());
             return b;
         }() },
    };
    for (const auto& [what, bytes] : cases) {
        for (size_t piece : { size_t(0), size_t(1), size_t(7) }) {
            JobVerdict verdict = check(bytes, piece);
            EXPECT_FALSE(verdict.accepted) << what << " piece " << piece;
            // A rejection must also say why, but the wording is left open.
            EXPECT_FALSE(verdict.reason.empty()) << what;
        }
    }
}

TEST(JobCheck, StartLineLongerThanHeadIsRejected)
{
    // The name alone is as long as the kept head, so the line end after it is never stored and
    // finish() cannot find it, although the job is otherwise well formed.
    Bytes bytes = job(std::string(JobCheck::head_limit, 'm'), "", 0);
    EXPECT_FALSE(check(bytes).accepted);
}

} // namespace
} // namespace vlprinter
