// The texts of vlprinters' failures.
#include "Messages.h"

#include "vl/core.h"

namespace vlprinters {

// Builds the sentences a person reads when the registry, a raw port or a printer name is the
// trouble. The functions only word a failure: apart from the empty and overlong name, they test
// nothing, so the caller must already know that the port or name was refused. Registry codes are
// grouped by what the reader can do about them, and the number is kept at the end.
std::string registry_problem(LONG code)
{
    const std::string where = vl::machine_root() + "/registry.db";
    const std::string number = " (error " + std::to_string(code) + ")";
    switch (code) {
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_CANTREAD:
    case ERROR_CANTOPEN:
        return "the machine's registry " + where
            + " cannot be read: it is damaged or is not a registry. Move it away to start this machine root "
              "afresh, or set VALTO_ROOT to another one"
            + number;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANTWRITE:
        return "the machine's registry " + where + " cannot be written: check that the folder is yours and the disk "
                                                   "has room"
            + number;
    case ERROR_REGISTRY_IO_FAILED:
    case ERROR_DISK_FULL:
        return "the machine's registry " + where + " could not be written to the disk: free some room and try again"
            + number;
    // A code outside the groups gets no advice, so its number is the only clue.
    default:
        return "the machine's registry " + where + " failed" + number;
    }
}

std::string raw_port_problem(const std::string& port)
{
    return "the port " + port
        + " is not one the spooler can send to: a raw-socket port is RAW:HOST:PORT, the printer's host name or "
          "address and its TCP port number from 1 to 65535, for example RAW:192.168.1.20:9100";
}

std::string name_problem(const std::string& name)
{
    if (name.empty())
        return "a printer needs a name";
    // The size counts bytes, not characters: 259 passes this test and 260 does not, and a UTF-8
    // letter may take several.
    if (name.size() >= 260)
        return "the printer name \"" + name + "\" is too long: a printer name has at most 259 bytes";
    return "the printer name \"" + name
        + "\" cannot be a printer's name: it may not hold a backslash (\\), a comma or a control character";
}

} // namespace vlprinters
