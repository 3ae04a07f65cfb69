// Reading and writing the simulator's ports file.
#include "PortsFile.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "vl/core.h"

namespace vlprinter {

// Works byte by byte on an allow-list, so "lab/2" becomes "lab_2". The result never holds a slash
// and is never empty, "." or "..", which lets ports_file_path and printer_folder join it to a path
// without checking it again.
std::string safe_file_name(std::string_view printer_name)
{
    std::string out;
    for (unsigned char c : printer_name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        out += plain ? char(c) : '_';
    }
    if (out.empty() || out == "." || out == "..")
        out = "_";
    return out;
}

std::string printers_folder()
{
    return vl::root_folder("run/printers");
}

std::string ports_file_path(std::string_view printer_name)
{
    return printers_folder() + "/" + safe_file_name(printer_name) + ".json";
}

std::string printer_folder(std::string_view printer_name)
{
    return vl::root_folder("run/printers/" + safe_file_name(printer_name));
}

std::string json_escape(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::string ports_to_json(const PortsInfo& info)
{
    std::ostringstream out;
    out << "{\"name\": \"" << json_escape(info.name) << "\", \"pid\": " << info.pid << ", \"host\": \""
        << json_escape(info.host) << "\", \"status_port\": " << info.status_port
        << ", \"raw_port\": " << info.raw_port << ", \"control\": \"" << json_escape(info.control) << "\"}\n";
    return out.str();
}

namespace {

// The raw text after "key": up to the next ',' or '}' outside a string,
// with string quotes and escapes removed. nullopt when the key is absent.
std::optional<std::string> json_field(std::string_view text, std::string_view key)
{
    std::string pattern = "\"" + std::string(key) + "\"";
    size_t at = text.find(pattern);
    if (at == std::string_view::npos)
        return std::nullopt;
    at = text.find(':', at + pattern.size());
    if (at == std::string_view::npos)
        return std::nullopt;
    ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n'))
        ++at;
    std::string value;
    if (at < text.size() && text[at] == '"') {
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                ++at;
                if (text[at] == 'n') {
                    value += '\n';
                    continue;
                }
                if (text[at] == 'u' && at + 4 < text.size()) {
                    value += char(std::strtol(std::string(text.substr(at + 1, 4)).c_str(), nullptr, 16));
                    at += 4;
                    continue;
                }
            }
            value += text[at];
        }
        // The text ended before the closing quote, as in a file cut short, so no partial value is
        // returned.
        if (at >= text.size())
            return std::nullopt;
        return value;
    }
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != '\n')
        value += text[at++];
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

// Accepts one to five digits and nothing else; the length limit keeps value at 99999 or less
// before the range test. port is written only on success, so "70000" returns false and leaves the
// caller's default in place.
bool parse_port(const std::optional<std::string>& text, uint16_t& port)
{
    if (!text || text->empty() || text->size() > 5)
        return false;
    long value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

} // namespace

std::optional<PortsInfo> ports_from_json(std::string_view text)
{
    PortsInfo info;
    auto name = json_field(text, "name");
    // The status port is required, and 0 is refused here because parse_port itself lets it
    // through.
    if (!name || !parse_port(json_field(text, "status_port"), info.status_port) || info.status_port == 0)
        return std::nullopt;
    info.name = *name;
    // A missing or bad raw port is no error: raw_port keeps its 0, just as a missing host keeps
    // 127.0.0.1.
    parse_port(json_field(text, "raw_port"), info.raw_port);
    if (auto host = json_field(text, "host"))
        info.host = *host;
    if (auto control = json_field(text, "control"))
        info.control = *control;
    if (auto pid = json_field(text, "pid"))
        info.pid = std::strtol(pid->c_str(), nullptr, 10);
    return info;
}

bool write_ports_file(const PortsInfo& info)
{
    std::string path = ports_file_path(info.name);
    // The process id keeps two processes from sharing a temporary file. It lies in the target's
    // folder, so rename can replace the old file in one step and a reader sees the old text or the
    // new.
    std::string temporary = path + ".tmp" + std::to_string(::getpid());
    // The printer's own file, 0600 whatever the umask, as the machine root's files are.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    vl::make_file_private(fd);
    const std::string text = ports_to_json(info);
    bool written = true;
    // write may take fewer bytes than asked, so done advances by what was taken; a return of 0 or
    // less ends the loop as a failure.
    for (size_t done = 0; written && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        written = n > 0;
        done += written ? size_t(n) : 0;
    }
    // close stands first in the condition so that the descriptor is released even after a failed
    // write; its own error counts as a failure too.
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<PortsInfo> read_ports_file(std::string_view printer_name)
{
    std::ifstream in(ports_file_path(printer_name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // A ports file is a few hundred bytes; a larger one is not ours.
    in.read(buffer, sizeof buffer);
    // A file shorter than the buffer puts the stream in its fail state, yet gcount still tells how
    // many bytes arrived.
    text.assign(buffer, size_t(in.gcount()));
    return ports_from_json(text);
}

} // namespace vlprinter
