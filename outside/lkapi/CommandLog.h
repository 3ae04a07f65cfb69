// The printer commands of one LKSend as a route takes them, and the log of
// what a route did with each (<root>/run/lkapi/<route>.log).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lkapi {

// The commands as the status port splits them: two bytes (20 20, 12 08),
// four (FF FF C1 n), and anything else as one last piece, after which the
// simulator obeys nothing more of the send.
std::vector<std::span<const uint8_t>> split_commands(std::span<const uint8_t> bytes);

// The log line of a command the printer has no meaning for:
// "command 20 20: no <route> meaning, not sent" (at most 16 bytes shown).
std::string not_sent_line(std::span<const uint8_t> command, std::string_view route);

// Appends "<printer>: <line>" to <root>/run/lkapi/<file>; the folder and the
// file are the user's alone. A log that cannot be written loses the line.
void log_line(std::string_view file, std::string_view printer, std::string_view line);

} // namespace lkapi
