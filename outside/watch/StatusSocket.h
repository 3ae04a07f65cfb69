// The running monitor's status socket, private to the user: where it is,
// the monitor's side (listen, one request line, the answer) and a client's.
#pragma once

#include <string>

namespace watch {

// <root>/run/monitor.sock.
std::string status_socket_path();
// Asks the running monitor; false with a message when none answers.
bool ask_monitor(bool json, std::string& answer, std::string& error);

// The listening socket, 0600 in the private run folder; -1 with a message
// (a monitor already answers on it, the path is too long, ...).
int listen_status(std::string& error);
// One request line ("json" or "text"), bounded in size and time.
std::string read_request(int fd);
// Sends all of text, or as much as the peer takes before it goes.
void write_all(int fd, const std::string& text);

} // namespace watch
