// The names of the status codes: what the decoder makes of a printer's reply
// (ComputeStatusCode), and the few the module sets itself. The numbers are
// the vocabulary shared with the resource library (the status text of code c
// is string c + 2000) and with other programs. What each code means to the
// module is its row in the status table (StatusTable.h); a name here is only
// for code that must single a code out.
#pragma once

enum StatusCode : int {
    StatusNone = 0, // nothing known yet, or the query failed
    StatusTaggedPending = 11, // a tagged reply is waiting (query entry point)

    StatusReady = 1000,
    StatusPrinting = 1001,
    StatusWarmingUp = 1010,
    StatusSleeping = 1020,

    StatusTonerLow = 2010,
    StatusTonerEmpty = 2020, // sets the window's hold flag
    StatusMaintenanceDue = 2040,

    StatusPaperMismatch = 3000, // offers Cancel Job / Print Anyway
    StatusPaperOut = 3010,
    StatusCoverOpen = 3020,

    StatusMemoryOverflow = 4000, // offers Cancel Job / Continue
    StatusManualFeed = 4010, // offers Cancel Job / Print Anyway / Continue
    StatusJamFeed = 4030,
    StatusJamInside = 4031,
    StatusJamOutput = 4032,

    StatusServiceCallC2000 = 5000, // first of the service calls (5000..5999)
    StatusServiceCallC1200 = 5010,
    StatusServiceCallI0001 = 5020, // an option failed; reply byte 2 names which
    StatusServiceCallC1999_3 = 5030,
    StatusServiceCallC1999_2 = 5040,
    StatusServiceCallBlock = 5050, // the number comes on the data channel
    StatusServiceCallC1000 = 5060,
    StatusServiceCallLast = 5999,

    StatusOffLine = 6000,
    StatusOtherComputerPrinting = 6010, // text takes the host name
    StatusOtherPortBusy = 6020,
    StatusOtherComputerAttention = 6030, // text takes the host name
    StatusOtherModel = 6990, // another model answers, or ComStatus 3

    StatusNotConnected = 7000, // shown exactly like StatusNone
};

inline bool is_service_call(int code) { return code >= StatusServiceCallC2000 && code <= StatusServiceCallLast; }
