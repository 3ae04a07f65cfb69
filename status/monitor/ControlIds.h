// Control ids of the status window's dialog template (102), shared by the
// presenter, which decides what they show, and the window, which shows it.
#pragma once

namespace control_id {

enum : int {
    kOk = 1,
    kAnimation = 210,
    kStatusText = 212,
    kDetails = 214,
    kHelp = 215,
    kUnused216 = 216,
    kHelpStatic = 241,
    kPaperGroup = 300,
    kCassette1Label = 301,
    kCassette1Label2 = 302,
    kCassette2Label = 303,
    kCassette1Name = 307,
    kCassette2Name = 308,
    kCassette1Gauge = 312,
    kCassette2Gauge = 313,
    kConsumableGroup = 330,
    kConsumableBlink = 331,
    kConsumableLabel = 335,
    kConsumableGauge = 339,
    kLightLabel = 363,
    kLight = 364,
    // The action buttons, by what they do for the codes that offer them.
    kResume = 380, // Print Anyway (3000, 4010) or Continue (4000)
    kCancelJob = 381,
    kKeepPrinting = 382, // toner low (2010)
    kContinue = 383, // the second resume choice of 4010
};

} // namespace control_id
