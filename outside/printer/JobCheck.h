// Checks the job-control wrapper of a print job arriving on the raw port: the
// exact job start stream at the front (with or without the MACHINE and USER
// parts) and the exact job end stream at the back. Fed piece by piece, so a
// job of any size is checked while only its head and tail are kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vlprinter {

struct JobVerdict {
    bool accepted = false;
    std::string reason; // why the job was rejected; empty when accepted
    std::string machine;
    std::string user;
    uint64_t size = 0;
};

class JobCheck {
public:
    // Bytes of the job's head that are kept: room for the start stream with
    // both names at their longest.
    static constexpr size_t head_limit = 2048;

    void feed(std::span<const uint8_t> bytes);
    JobVerdict finish() const;
    uint64_t size() const { return m_size; }

private:
    std::vector<uint8_t> m_head;
    std::vector<uint8_t> m_tail;
    uint64_t m_size = 0;
};

// The job end stream the wrapper must close with.
std::span<const uint8_t> job_end_stream();

} // namespace vlprinter
