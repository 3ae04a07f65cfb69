// What an IPP printer says it is: its device ID's model, asked over IPP.
#pragma once

#include <string>

namespace vlprinters {

struct PrinterIdentity {
    bool answered = false;   // false: the printer did not answer (reason in `problem`)
    std::string make_and_model; // "VALTO TN-500" (printer-make-and-model, or the device ID's)
    std::string model;       // the device ID's MDL: what the status window compares
    std::string problem;
};

// Get-Printer-Attributes on the URI (ipp:// or ipps://), bounded by timeout_ms.
PrinterIdentity ask_identity(const std::string& uri, int timeout_ms);

// The MDL field of a device ID, or empty.
std::string model_of_device_id(const std::string& device_id);

} // namespace vlprinters
