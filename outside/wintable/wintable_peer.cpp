// A process that owns window tables, for tests across processes: reads one
// command a line from standard input and answers one line.
//   create <name length> <mapping name>   -> ok | fail
//   register <kind> <value> <name>        -> <result> <existing>
//   release <kind> <name>                 -> ok | fail
//   slot <kind> <name>                    -> <value> | none
//   quit
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "WindowTableOwner.h"
#include "vl/core.h"
#include "vl/usage.h"

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: wintable_peer < COMMANDS\n"
                              "  A test helper that owns window tables: one command a line on standard input\n"
                              "  (create, register, release, slot, quit), one answer a line.\n");
    std::vector<HANDLE> tables; // kept open until quit
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string answer;
        if (command == "quit") {
            break;
        } else if (command == "create") {
            size_t length = 0;
            std::string mapping;
            in >> length >> mapping;
            HANDLE h = wintable::create_table(length, mapping.c_str());
            if (h)
                tables.push_back(h);
            answer = h ? "ok" : "fail";
        } else if (command == "register") {
            int kind = 0;
            long long value = 0;
            in >> kind >> value;
            std::string name;
            std::getline(in >> std::ws, name);
            int32_t existing = 0;
            auto r = wintable::register_window(name.c_str(), kind, int32_t(value), &existing);
            answer = std::to_string(int(r)) + " " + std::to_string(existing);
        } else if (command == "release") {
            int kind = 0;
            in >> kind;
            std::string name;
            std::getline(in >> std::ws, name);
            answer = wintable::release_window(name.c_str(), kind) ? "ok" : "fail";
        } else if (command == "slot") {
            int kind = 0;
            in >> kind;
            std::string name;
            std::getline(in >> std::ws, name);
            int32_t value = 0;
            answer = wintable::read_slot(name.c_str(), kind, &value) ? std::to_string(value) : "none";
        } else {
            answer = "unknown";
        }
        std::cout << answer << std::endl;
    }
    for (HANDLE h : tables)
        CloseHandle(h);
    return 0;
}
