// The program entry: the one application object, run with the command line.
#include "StatusSheet.h"
#include "vl/core.h"
#include "vl/module.h"
#include "vl/program.h"

StatusSheetApp theApp;

int main(int argc, char** argv)
{
    // The command line after the program name; the host hands its words over
    // in UTF-8, one by one.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    // No exception leaves the program; the pass is unwound on the way, so the
    // data file is removed as on every other path. The exit code is then 1.
    return vl::run_without_exceptions("VLSHEET1.EXE", [&] {
        return vl::afx::run_app(theApp, GetModuleHandleA(nullptr), vl::utf8_to_cp932(line).c_str());
    });
}
