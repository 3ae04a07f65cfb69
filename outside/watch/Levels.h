// The paper and toner levels of a printer's last status reply, as the
// status window shows them in its detail panel, for scripts and the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watch {

struct CassetteLevel {
    std::optional<int> level; // percent; none when the printer does not say
    int size_code { 0 }; // the paper size code of the reply
};

struct Levels {
    std::optional<int> toner; // percent; none when the printer has no gauge for it
    std::vector<CassetteLevel> cassettes;
    std::string host; // the computer whose job the printer holds (CP932), empty for none
};

// From a stored 102-byte reply. The window's rules: no levels for a reply
// that is not valid, for status code 0, or when the reply withholds its
// details; the toner gauge unless its byte says "none" (0xFF); the first
// cassette always, the second while its level byte is not 0xFF and the
// model has cassettes (max_cassettes from the profile's MaxCaset);
// levels capped at 100. A level byte of 0xFF on the first cassette is
// unknown rather than full. The host name is read from any valid reply.
Levels levels_of_reply(const uint8_t* reply, size_t size, int status_code, int max_cassettes);

// The printer's stored reply (its key's Status value) read as above; no
// levels when the key or the value is missing.
Levels read_levels(const std::string& key_path, int status_code, int max_cassettes);

// A JSON string of UTF-8 text, quotes included.
std::string json_quoted(const std::string& utf8);

// ,"toner_level":N|null,"cassettes":[{"level":N|null,"size":S},...]
std::string levels_json(const Levels& levels);

} // namespace watch
