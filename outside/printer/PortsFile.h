// The small file through which a running simulator tells others where it
// listens: <root>/run/printers/<name>.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlprinter {

struct PortsInfo {
    std::string name;
    long pid = 0;
    std::string host = "127.0.0.1";
    uint16_t status_port = 0;
    uint16_t raw_port = 0;
    // The path of the control socket.
    std::string control;
};

// The file-name form of a printer name: every byte outside [A-Za-z0-9._-] and
// every byte of a double-byte character becomes '_' (so "\\srv\p" and "srv/p"
// cannot reach outside the folder). Empty names and "." / ".." become "_".
std::string safe_file_name(std::string_view printer_name);

// <root>/run/printers (created when missing).
std::string printers_folder();
std::string ports_file_path(std::string_view printer_name);
// <root>/run/printers/<safe name>/ (created when missing): logs and jobs.
std::string printer_folder(std::string_view printer_name);

std::string ports_to_json(const PortsInfo& info);
// Reads the fields this project writes; nullopt when the text lacks the name
// or the status port.
std::optional<PortsInfo> ports_from_json(std::string_view text);

// Writes the file atomically (temporary file and rename); false on failure.
bool write_ports_file(const PortsInfo& info);
std::optional<PortsInfo> read_ports_file(std::string_view printer_name);

// JSON string escaping of a byte string (bytes >= 0x80 pass unchanged).
std::string json_escape(std::string_view text);

} // namespace vlprinter
