// The detail panel's levels read from the printer's stored status reply. The
// byte offsets are the reply's named ones; the rules are the window's.
#include "Levels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Reply.h"
#include "vl/registry.h"

namespace watch {

namespace reply = vlprinter::reply;

namespace {

// A reply must carry this byte and the two signature bytes below, or levels_of_reply reads nothing
// from it.
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSignature1 = 0x54;
constexpr uint8_t kSignature2 = 0xC0;

// Test for level_none before calling: 0xFF would come out of here as 100, a full gauge.
int capped(uint8_t level) { return std::min<int>(level, 100); }

std::string number_or_null(const std::optional<int>& value)
{
    return value ? std::to_string(*value) : "null";
}

} // namespace

Levels levels_of_reply(const uint8_t* bytes, size_t size, int status_code, int max_cassettes)
{
    Levels levels;
    // The size is tested before any byte is indexed, so a short reply is refused without reading
    // past its end.
    if (!bytes || size < reply::size || bytes[reply::marker] != kMarker || bytes[reply::signature1] != kSignature1
        || bytes[reply::signature2] != kSignature2)
        return levels;
    const char* host = reinterpret_cast<const char*>(bytes + reply::host_name);
    // The length is bounded by the field, so a name without a terminator cannot run on into the
    // bytes after it.
    levels.host.assign(host, strnlen(host, reply::host_name_size - 1));
    if (status_code == 0 || bytes[reply::detail_absent] != 0)
        return levels;
    if (bytes[reply::toner_level] != vlprinter::level_none)
        levels.toner = capped(bytes[reply::toner_level]);
    const uint8_t first = bytes[reply::cassette_level];
    levels.cassettes.push_back({ first == vlprinter::level_none ? std::nullopt : std::optional<int>(capped(first)),
                                 bytes[reply::coded] });
    // With max_cassettes 2, a second byte of 120 adds an entry of 100; 0xFF, or max_cassettes 0,
    // adds none.
    const uint8_t second = bytes[reply::cassette_level + 1];
    if (second != vlprinter::level_none && max_cassettes >= 1)
        levels.cassettes.push_back({ capped(second), bytes[reply::coded + 1] });
    return levels;
}

Levels read_levels(const std::string& key_path, int status_code, int max_cassettes)
{
    HKEY key = nullptr;
    if (key_path.empty() || RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    uint8_t bytes[reply::size] = {};
    DWORD size = sizeof bytes, type = 0;
    // A value longer than the buffer fails with ERROR_MORE_DATA and gives no levels; a shorter one
    // is refused by the size check in levels_of_reply.
    LONG read = RegQueryValueExA(key, "Status", nullptr, &type, bytes, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_BINARY)
        return {};
    return levels_of_reply(bytes, size, status_code, max_cassettes);
}

std::string json_quoted(const std::string& utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The text opens with a comma and closes no object: the caller appends it after another field and
// adds the final brace.
std::string levels_json(const Levels& levels)
{
    std::string out = ",\"toner_level\":" + number_or_null(levels.toner) + ",\"cassettes\":[";
    for (size_t i = 0; i < levels.cassettes.size(); ++i) {
        const CassetteLevel& c = levels.cassettes[i];
        out += (i ? ",{\"level\":" : "{\"level\":") + number_or_null(c.level) + ",\"size\":"
            + std::to_string(c.size_code) + "}";
    }
    return out + "]";
}

} // namespace watch
