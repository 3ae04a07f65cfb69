// For the routes' window tests: the monitor's programs run as a person runs
// them (headless), PrGetStatusB's status code through vlwatch poll, what the
// status window shows through vlwatch window, and its snapshots kept where
// VALTO_SNAPSHOT_DIR names. A test that includes it defines VALTO_BIN_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "vl/test_program.h"

namespace vl::testing::monitor {

inline ProgramRun run(const std::string& program, const std::string& arguments)
{
    return run_shell("VALTO_DISPLAY_BACKEND=headless " + program_command(std::string(VALTO_BIN_DIR) + "/" + program)
        + " " + arguments);
}

inline std::string q(const std::string& word) { return shell_quoted(word); }

// PrGetStatusB's status code through the framework, or -1.
inline int poll(const std::string& printer, const std::string& section = "TN-500")
{
    ProgramRun polled = run("vlwatch", "poll " + q(printer) + " --count 1 --json --profile-section " + q(section));
    std::smatch found;
    if (polled.status != 0 || !std::regex_search(polled.output, found, std::regex("\"status_code\":(-?[0-9]+)")))
        return -1;
    return std::stoi(found[1]);
}

// The status text the window shows once it has settled, and the path of its
// last snapshot (kept in `folder`).
inline std::pair<std::string, std::string> window(
    const std::string& folder, const std::string& printer, const std::string& section = "TN-500")
{
    std::filesystem::create_directories(folder);
    ProgramRun shown = run("vlwatch",
        "window " + q(printer) + " --count 12 --interval 250 --snapshot " + q(folder) + " --profile-section "
            + q(section));
    std::string text, path;
    std::regex line("snapshot (\\S+\\.png): ([^\\n]*)");
    for (std::sregex_iterator i(shown.output.begin(), shown.output.end(), line), end; i != end; ++i) {
        path = (*i)[1];
        text = (*i)[2];
    }
    return { text, path };
}

// Copies a snapshot to $VALTO_SNAPSHOT_DIR/<name>.png when that is set.
inline void keep_snapshot(const std::string& path, const std::string& name)
{
    const char* folder = std::getenv("VALTO_SNAPSHOT_DIR");
    if (!folder || !*folder || path.empty())
        return;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(
        path, std::string(folder) + "/" + name + ".png", std::filesystem::copy_options::overwrite_existing);
}

} // namespace vl::testing::monitor
