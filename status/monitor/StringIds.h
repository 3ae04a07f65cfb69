// Numbers of the strings the status window loads from the resource library,
// by what they say. The resource library's scripts number their strings the
// same way; this table is the one place the window's code names them.
#pragma once

namespace text_id {

constexpr unsigned kWindowTitle = 1100; // "Printer Status" : printer name
constexpr unsigned kDetailsButton = 1130;
constexpr unsigned kVersionMenuItem = 1131;
constexpr unsigned kNoDriverKey = 1223;
constexpr unsigned kMessageCaption = 1236;
constexpr unsigned kOtherComputersJob = 1237;

constexpr unsigned kContinue = 1610;
constexpr unsigned kPrintAnyway = 1612;
constexpr unsigned kCancelJob = 1613;
constexpr unsigned kKeepPrinting = 1616;

constexpr unsigned kHardwareErrorBase = 1700; // + service-call number from the data channel
constexpr unsigned kOptionError = 1720;
constexpr unsigned kEngineError = 1730; // C1000
constexpr unsigned kScannerError = 1731; // C1200
constexpr unsigned kControllerError2 = 1732; // C1999-2
constexpr unsigned kControllerError3 = 1733; // C1999-3
constexpr unsigned kFuserError = 1734; // C2000
constexpr unsigned kOptionPartBase = 1750; // + reply byte 2
constexpr unsigned kUnknownPart = 1770;

constexpr unsigned kCheckingStatus = 2001;
constexpr unsigned kNoReply = 2002; // the text of code 0
constexpr unsigned kStatusTextBase = 2000; // + status code
constexpr unsigned kUnknownStatus = 2101;
constexpr unsigned kNoStatusInformation = 2102;

} // namespace text_id
