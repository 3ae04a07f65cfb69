// What vlprinters tells a person when something fails: the registry's and
// the spooler's result codes in words, each saying what to do.
#pragma once

#include <string>

#include "vl/types.h"

namespace vlprinters {

// A registry call failed: what that means for the machine (the code in brackets).
std::string registry_problem(LONG code);

// The RAW: port is not one the spooler can send to: what it needs.
std::string raw_port_problem(const std::string& port);

// The printer name cannot be a printer's name: why.
std::string name_problem(const std::string& name);

} // namespace vlprinters
