// The status window's troubleshooting help: which page form applies to the
// current help topic (an HTML file in the install folder, or a help page
// resource), the help button and static beside it, and what the button does.
//
// The status window keeps one (WindowTroubleshooting, a member) and wires it
// up:
//   - sets m_profile_path (the profile file path given to the window) and
//     m_profile_section (the model name, where "BMPDLL" is read), and
//     m_html_help = HtmlHelpRegistered() while it initialises its dialog;
//   - overrides TroubleshootingOwner() to return its HWND;
//   - calls PrepareTroubleshooting(topic) whenever it sets the help topic,
//     and OnHelpButton() from its command handler for button 215.
// The other hooks have defaults that fit the window: the resource library is
// the current resource handle, and controls 215 and 241 are children of the
// owner.
#pragma once

#include <string>

#include "vl/types.h"

class TroubleshootingPart {
public:
    static constexpr int kHelpButton = 215;
    static constexpr int kHelpStatic = 241;
    static constexpr int kHelpResourceBase = 11010;

    virtual ~TroubleshootingPart() = default;

    // Recomputes the file and resource for the topic and shows or hides the
    // help button and its static together.
    void PrepareTroubleshooting(int topic);
    // The full path of the topic's existing troubleshooting file, or empty.
    std::string FindTroubleshootingFile(int topic);
    // The help button: opens the file with the shell, else runs the help
    // pages dialog over the resource, else does nothing.
    void OnHelpButton();

    // True when HKEY_CLASSES_ROOT\.HTM exists.
    static bool HtmlHelpRegistered();

    std::string m_troubleshooting_file;
    HRSRC m_troubleshooting_resource = nullptr;
    bool m_html_help = false;
    std::string m_profile_path;
    std::string m_profile_section;

protected:
    // The status window's handle (owner of the shell call and message box).
    virtual HWND TroubleshootingOwner() = 0;
    // The resource library holding the help page resources.
    virtual HMODULE TroubleshootingResources();
    // Shows or hides button 215 and static 241.
    virtual void ShowHelpControls(bool show);
    // Runs HelpPagesDialog modally; its result is not used.
    virtual void RunHelpPages(HRSRC resource, HMODULE bitmap_library);
};
