// What an IPP printer's attributes mean for the status reply: printer-state,
// printer-state-reasons, supply and tray levels become the conditions the
// simulator's replies are built from. The reason table is mirrored in
// README.md; keep both in step.
#pragma once

#include <cups/ipp.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Reply.h"

namespace lkapi::ipp {

enum class Condition { Offline, PaperOut, PaperJam, CoverOpen, TonerLow, TonerEmpty };

struct ReasonRule {
    std::string_view keyword; // without its -report / -warning / -error suffix
    Condition condition;
};

std::span<const ReasonRule> reason_rules();

// The printer attributes a status query asks for.
std::span<const char* const> status_attributes();
// The printer attributes a device-ID query asks for.
std::span<const char* const> identity_attributes();

// The conditions a Get-Printer-Attributes response reports; nullopt when it
// holds no printer-state (then it says nothing about the printer).
// `job_host` is the job-originating-host-name of the job being processed,
// empty when none is known.
std::optional<vlprinter::Conditions> conditions_from(ipp_t* response, std::string_view job_host);

// The device ID text: the printer's printer-device-id, or one made from its
// printer-make-and-model. A non-empty `model` replaces the model (MDL) and
// keeps the printer's maker and command set. Empty when the response says
// neither.
std::string device_id_from(ipp_t* response, std::string_view model);

// Whether a job-originating-host-name names this computer (or says nothing).
bool is_this_computer(std::string_view host);

} // namespace lkapi::ipp
