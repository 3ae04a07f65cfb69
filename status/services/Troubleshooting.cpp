// Troubleshooting help of the status window.
#include "services/Troubleshooting.h"

#include <cstdio>

#include "core/ModuleState.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "services/HelpPagesDialog.h"
#include "services/Language.h"
#include "vl/files.h"
#include "vl/module.h"
#include "vl/owned.h"
#include "vl/resource.h"
#include "vl/shell.h"
#include "vl/window.h"

namespace {
std::string TopicKey(const char* prefix, int topic)
{
    char key[16];
    std::snprintf(key, sizeof key, "%s%03d", prefix, topic);
    return key;
}
}

bool TroubleshootingPart::HtmlHelpRegistered() { return Registry(HKEY_CLASSES_ROOT, ".HTM", false).IsOpen(); }

HMODULE TroubleshootingPart::TroubleshootingResources() { return vl::current_resource_handle(); }

void TroubleshootingPart::ShowHelpControls(bool show)
{
    HWND owner = TroubleshootingOwner();
    ::ShowWindow(::GetDlgItem(owner, kHelpButton), show ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(owner, kHelpStatic), show ? SW_SHOW : SW_HIDE);
}

void TroubleshootingPart::RunHelpPages(HRSRC resource, HMODULE bitmap_library)
{
    HelpPagesDialog dialog(resource, bitmap_library);
    dialog.DoModal();
}

void TroubleshootingPart::PrepareTroubleshooting(int topic)
{
    m_troubleshooting_file.clear();
    m_troubleshooting_resource = nullptr;
    bool available = false;
    if (ReadLanguageInt(TopicKey("TSS", topic).c_str(), 0, m_profile_path.c_str()) == 1) {
        if (m_html_help)
            m_troubleshooting_file = FindTroubleshootingFile(topic);
        if (!m_troubleshooting_file.empty()) {
            available = true;
        } else {
            m_troubleshooting_resource
                = FindResourceA(TroubleshootingResources(), MAKEINTRESOURCEA(kHelpResourceBase + topic), RT_RCDATA);
            available = m_troubleshooting_resource != nullptr;
        }
    }
    ShowHelpControls(available);
}

std::string TroubleshootingPart::FindTroubleshootingFile(int topic)
{
    char name[260] = {};
    uint32_t size = sizeof name;
    if (ReadLanguageString(TopicKey("TSF", topic).c_str(), name, &size, m_profile_path.c_str()) != 0)
        return {};
    if (CommonKey.empty())
        MessageBoxA(nullptr, "CommonKeyが取得できない！", "", MB_OK);
    Registry key(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false);
    std::string folder = key.IsOpen() ? key.ReadText("InstallPath", "", 257) : std::string();
    if (folder.empty())
        folder = ".\\";
    std::string path = folder + "\\" + name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return path;
}

void TroubleshootingPart::OnHelpButton()
{
    if (!m_troubleshooting_file.empty()) {
        ShellExecuteA(TroubleshootingOwner(), nullptr, m_troubleshooting_file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    if (!m_troubleshooting_resource)
        return;
    // The bitmap library is loaded for this run of the dialog only.
    vl::OwnedLibrary bitmaps;
    std::string library;
    if (ReadProfileString(m_profile_path.c_str(), m_profile_section.c_str(), "BMPDLL", library) == 0)
        bitmaps.reset(LoadLibraryA(library.c_str()));
    RunHelpPages(m_troubleshooting_resource, bitmaps.get());
}
