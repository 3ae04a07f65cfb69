// The status window's troubleshooting help: which page form applies to the
// current help topic (an HTML file in the install folder, or a help page
// resource), the help button and static beside it, and what the button does.
//
// The window makes one when its dialog exists and hands it what it needs of
// the window (TroubleshootingHost); it calls PrepareTroubleshooting(topic)
// whenever it sets the help topic and on_help_button() for button 215.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "vl/types.h"

// What the troubleshooting help needs of the status window it serves.
struct TroubleshootingHost {
    HWND window = nullptr; // parent of controls 215 and 241; owner of the shell call
    std::string profile_path; // the profile file given to the window
    std::string profile_section; // the model name, where "BMPDLL" is read
    bool html_help = false; // html_help_registered() when the window started
    // Runs the help pages of a resource with a bitmap library (null: the
    // modal HelpPagesDialog, as the window does; a test may record instead).
    std::function<void(HRSRC resource, HMODULE bitmap_library)> run_help_pages;
};

class Troubleshooting {
public:
    static constexpr int kHelpButton = 215;
    static constexpr int kHelpStatic = 241;
    static constexpr int kHelpResourceBase = 11010;

    explicit Troubleshooting(TroubleshootingHost host)
        : m_host(std::move(host))
    {
    }

    // Recomputes the file and resource for the topic and shows or hides the
    // help button and its static together.
    void PrepareTroubleshooting(int topic);
    // The full path of the topic's existing troubleshooting file, or empty.
    std::string FindTroubleshootingFile(int topic);
    // The help button: opens the file with the shell, else runs the help
    // pages dialog over the resource, else does nothing.
    void on_help_button();

    // What the last topic set made available: its file, or else its help
    // page resource (in the current resource library), or neither.
    const std::string& troubleshooting_file() const { return m_troubleshooting_file; }
    HRSRC troubleshooting_resource() const { return m_troubleshooting_resource; }

    // True when HKEY_CLASSES_ROOT\.HTM exists.
    static bool html_help_registered();

private:
    void show_help_controls(bool show);

    TroubleshootingHost m_host;
    std::string m_troubleshooting_file;
    HRSRC m_troubleshooting_resource = nullptr;
};
