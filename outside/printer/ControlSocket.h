// The simulator's control interface is a Unix socket that only the user who
// runs the printer can drive: the socket is 0600, it lies in the user's
// private folder by default, and the printer checks each peer's user. Both
// ends (the printer, and vlprinter or a test asking it) go through here.
#pragma once

#include <string>
#include <string_view>

namespace vlprinter::control_socket {

// <root>/run/printers/<safe name>/control.sock: in the printer's own folder,
// which the machine root keeps private (0700).
std::string default_path(std::string_view printer_name);

// Listens on path. A socket left there by a printer that was killed is
// replaced; one that a running process answers on is not, nor a file that is
// no socket (error says so).
// The socket file is made 0600. Paths longer than a socket address holds
// are reached through their folder. -1 with a message in error on failure.
int listen_at(const std::string& path, std::string& error);

// Connects to the socket at path; -1 on failure (errno tells why).
int connect_to(const std::string& path);

// Removes the socket file at path (a long path through its folder, too).
void remove(const std::string& path);

// Whether the peer of an accepted connection runs as the same user as this
// process. Another user's program is refused even when it can reach the
// socket (a socket given with --control in a shared folder).
bool peer_is_this_user(int fd);

// What one exchange of a control line gave.
struct Answer {
    enum class Outcome { answered, no_connection, not_sent, timed_out } outcome = Outcome::no_connection;
    std::string reply;
};

// Sends one control line (a newline is added) and reads the whole answer,
// waiting at most timeout_ms for all of it.
Answer ask(const std::string& path, const std::string& line, int timeout_ms);

} // namespace vlprinter::control_socket
