// The ids of the status window's strings and controls. Their names come from
// the language library's script (lang.h, used by strings_*.rc and dialogs.rc):
// vlrc writes the names the script uses as ids into VLWCHENG_ids.h. What is
// left here are the rules that make a string number from a value.
#pragma once

#include "VLWCHENG_ids.h"

namespace text_rule {

constexpr unsigned kStatusTextBase = 2000; // + status code: the code's status text
constexpr unsigned kHardwareErrorBase = 1700; // + the number of a service-call block
constexpr unsigned kOptionPartBase = 1750; // + reply byte 2: the option a 5020 is about

} // namespace text_rule
