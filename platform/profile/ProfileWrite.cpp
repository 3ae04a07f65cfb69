// WritePrivateProfileStringA: edits the file's lines and puts the result in
// place through a new file and a rename, so that a failed write leaves the
// old file whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ProfileData.h"
#include "vl/core.h"
#include "vl/profile.h"

namespace vl {

namespace {

// Edits a profile as a list of lines, so that comments, blank lines and line ends outside the edit
// survive unchanged. The exported call resolves the path, takes the machine-wide lock, reads and
// splits the file, finds the section's range and then removes, replaces or inserts lines. The
// joined text goes to a temporary file that is renamed over the old one, and the cached parse is
// dropped. The lock has to be held from before the read until after the rename, and header and key
// lines are recognised by running the reader's own parser on them.
struct Line {
    std::string text;   // without its end
    std::string ending; // "\r\n", "\n", "\r" or "" for the last line
};

std::vector<Line> split_lines(const std::string& text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back({ text.substr(start), "" });
            break;
        }
        size_t next = end + 1;
        // "\r\n" counts as one end, while a lone "\r" or "\n" ends a line by itself. Joining text
        // and ending of the lines in order gives back the input exactly.
        if (text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        lines.push_back({ text.substr(start, end - start), text.substr(end, next - end) });
        start = next;
    }
    return lines;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The section a line opens (folded), or false when it opens none.
bool header_of(const std::string& line, std::string& folded)
{
    std::string_view t = trim(line);
    if (t.empty() || t[0] != '[')
        return false;
    // Parse the one line with the reader's rules, so both agree on the name.
    ProfileData one = ProfileData::parse(std::string(t) + "\n");
    folded = one.sections().empty() ? std::string() : fold_case(one.sections()[0].name);
    return true;
}

// Compares the folded key, so a line without "=" also matches when its whole text is the key.
// Comments and headers are turned away before parsing.
bool is_key_line(const std::string& line, const std::string& folded_key)
{
    std::string_view t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return false;
    // The parser drops entries that stand before a section, so the line is put under a made-up
    // one.
    ProfileData one = ProfileData::parse("[s]\n" + std::string(t) + "\n");
    const ProfileSection* s = one.section("s");
    return s && !s->entries.empty() && fold_case(s->entries[0].key) == folded_key;
}

// A missing file counts as success with exists false and empty text, which lets the caller create
// it. Other open or read failures return false, so a file that can't be read is not overwritten.
bool read_whole(const std::string& path, std::string& out, bool& exists)
{
    exists = false;
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    exists = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        out.append(buffer, size_t(n));
    }
}

// Writes text to a new copy and puts it in place of path. The copy gets
// `mode` exactly when `exact` (the mode of the file it replaces, or a private
// file in the machine root), else `mode` less the umask.
bool write_replacing(const std::string& path, const std::string& text, mode_t mode, bool exact)
{
    std::string temp = path + ".vltmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    if (exact)
        ::fchmod(fd, mode);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

class WriterLock {
public:
    WriterLock()
    {
        std::string path = root_folder("run") + "/profile.lock";
        m_fd = open_file(path, O_RDWR | O_CREAT);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~WriterLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int m_fd = -1;
};

bool has_folder(std::string_view name)
{
    // A drive prefix is enough: "C:x.ini" is not moved to the Windows folder.
    if (name.size() >= 2 && name[1] == ':')
        return true;
    for (size_t i = 0; i < name.size(); ++i) {
        // The second byte of a double-byte character may equal "\" and must not be taken for a
        // separator.
        if (is_lead_byte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (name[i] == '\\' || name[i] == '/')
            return true;
    }
    return false;
}

} // namespace

} // namespace vl

VL_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name)
{
    if (!file_name || !*file_name || !section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = file_name;
    if (!vl::has_folder(name)) {
        vl::root_folder("drives/c/Windows");
        name = "C:\\Windows\\" + name;
    }
    std::string path = vl::host_path(name);
    // Writers of the whole machine take turns, so that two edits of one file
    // never lose each other (each reads, edits and replaces the file).
    vl::WriterLock turn;
    std::string text;
    bool exists = false;
    if (!vl::read_whole(path, text, exists)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<vl::Line> lines = vl::split_lines(text);
    std::string eol = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n" : "\n";
    std::string wanted_section = vl::fold_case(vl::trim(section));
    std::string wanted_key = key ? vl::fold_case(vl::trim(key)) : std::string();

    // The first section of that name: [header, end).
    size_t header = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string folded;
        if (!vl::header_of(lines[i].text, folded))
            continue;
        if (header == lines.size()) {
            if (folded == wanted_section)
                header = i;
        } else {
            end = i;
            break;
        }
    }
    bool found_section = header < lines.size();
    if (!key) {
        if (found_section)
            lines.erase(lines.begin() + long(header), lines.begin() + long(end));
    } else if (!value) {
        if (found_section)
            for (size_t i = end; i-- > header + 1;)
                if (vl::is_key_line(lines[i].text, wanted_key))
                    lines.erase(lines.begin() + long(i));
    } else {
        std::string entry = std::string(vl::trim(key)) + "=" + value;
        if (!found_section) {
            if (!lines.empty() && lines.back().ending.empty())
                lines.back().ending = eol;
            lines.push_back({ std::string("[") + section + "]", eol });
            lines.push_back({ entry, eol });
        } else {
            size_t at = 0;
            for (size_t i = header + 1; i < end && !at; ++i)
                if (vl::is_key_line(lines[i].text, wanted_key))
                    at = i;
            if (at) {
                lines[at].text = entry;
            } else {
                // After the section's last non-blank line.
                size_t after = header + 1;
                for (size_t i = header + 1; i < end; ++i)
                    if (!vl::trim(lines[i].text).empty())
                        after = i + 1;
                if (lines[after - 1].ending.empty())
                    lines[after - 1].ending = eol;
                lines.insert(lines.begin() + long(after), { entry, eol });
            }
        }
    }
    std::string out;
    for (const vl::Line& line : lines)
        out += line.text + line.ending;
    struct stat st;
    // The new copy keeps the mode of the file it replaces; a new file inside
    // the machine root is private to the user whatever the umask.
    const bool kept = exists && ::stat(path.c_str(), &st) == 0;
    const bool inside = vl::in_machine_root(path);
    const mode_t mode = kept ? (st.st_mode & 07777) : inside ? 0600 : 0666;
    if (exists || !out.empty()) {
        if (!vl::write_replacing(path, out, mode, kept || inside)) {
            SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
            vl::forget_profile(path);
            return FALSE;
        }
    }
    vl::forget_profile(path);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
