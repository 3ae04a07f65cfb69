// The message-box log of headless windows: with no display nobody sees a
// box, so each one is written down under the machine root with its caption,
// text, buttons and the answer it took, one line per box.
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "WindowSystem.h"
#include "vl/core.h"

namespace vl::win {

namespace {

// Quoted, with a line break, a quote or a backslash written as an escape,
// so that a box is always one line.
std::string quoted(const std::string& cp932)
{
    std::string out = "\"";
    for (char c : vl::cp932_to_utf8(cp932)) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string without_mnemonic(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '&')
            out += *p;
    }
    return out;
}

} // namespace

std::string message_box_line(const MessageBoxCall& call, const std::vector<int>& buttons, int answer)
{
    std::string line = "pid " + std::to_string(::getpid()) + " box " + quoted(call.caption) + ": "
        + quoted(call.text) + " [";
    for (size_t i = 0; i < buttons.size(); ++i)
        line += (i ? " " : "") + without_mnemonic(message_box_button_text(buttons[i]));
    line += "] answer ";
    line += answer ? without_mnemonic(message_box_button_text(answer)) : std::string("none");
    return line + "\n";
}

void log_message_box(const MessageBoxCall& call, const std::vector<int>& buttons, int answer)
{
    if (vl::current_backend())
        return; // a person sees the box on the display
    std::string path = vl::message_log_path();
    // One write of the whole line in append mode: lines of several
    // processes never mix.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    vl::make_file_private(fd);
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line = stamp + message_box_line(call, buttons, answer);
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace vl::win

namespace vl {

std::string message_log_path() { return root_folder("run") + "/messages.log"; }

} // namespace vl
