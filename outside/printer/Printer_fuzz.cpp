// Fuzz target: everything the simulator reads from outside - a print job on
// the raw port, printer commands, control settings - and the ports file the
// library reads. None of it may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "JobCheck.h"
#include "PortsFile.h"
#include "PrinterState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> bytes(data, size);
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The job, fed in pieces whose length the first byte chooses.
    vlprinter::JobCheck check;
    size_t piece = size ? (data[0] % 31) + 1 : 1;
    for (size_t at = 0; at < size; at += piece)
        check.feed(bytes.subspan(at, std::min(piece, size - at)));
    vlprinter::JobVerdict verdict = check.finish();
    if (verdict.accepted && verdict.size != size)
        __builtin_trap();

    vlprinter::PrinterState state;
    state.apply_command(bytes);
    size_t space = text.find(' ');
    state.set(text.substr(0, space), space == std::string_view::npos ? "" : text.substr(space + 1));
    vlprinter::StatusReply reply = state.status_reply();
    if (reply[0] != 0xFF || reply[101] != 0)
        __builtin_trap();

    vlprinter::ports_from_json(text);
    return 0;
}
