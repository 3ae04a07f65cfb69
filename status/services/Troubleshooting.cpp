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
std::string topic_key(const char* prefix, int topic)
{
    char key[16];
    std::snprintf(key, sizeof key, "%s%03d", prefix, topic);
    return key;
}
}

bool Troubleshooting::html_help_registered() { return Registry(HKEY_CLASSES_ROOT, ".HTM", false).is_open(); }

void Troubleshooting::show_help_controls(bool show)
{
    ::ShowWindow(::GetDlgItem(m_host.window, kHelpButton), show ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_host.window, kHelpStatic), show ? SW_SHOW : SW_HIDE);
}

void Troubleshooting::PrepareTroubleshooting(int topic)
{
    m_troubleshooting_file.clear();
    m_troubleshooting_resource = nullptr;
    bool available = false;
    if (ReadLanguageInt(topic_key("TSS", topic).c_str(), 0, m_host.profile_path.c_str()) == 1) {
        if (m_host.html_help)
            m_troubleshooting_file = FindTroubleshootingFile(topic);
        if (!m_troubleshooting_file.empty()) {
            available = true;
        } else {
            m_troubleshooting_resource
                = FindResourceA(vl::current_resource_handle(), MAKEINTRESOURCEA(kHelpResourceBase + topic), RT_RCDATA);
            available = m_troubleshooting_resource != nullptr;
        }
    }
    show_help_controls(available);
}

std::string Troubleshooting::FindTroubleshootingFile(int topic)
{
    char name[260] = {};
    uint32_t size = sizeof name;
    if (ReadLanguageString(topic_key("TSF", topic).c_str(), name, &size, m_host.profile_path.c_str()) != 0)
        return {};
    if (CommonKey.empty())
        MessageBoxA(nullptr, "CommonKeyが取得できない！", "", MB_OK);
    Registry key(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false);
    std::string folder = key.is_open() ? key.ReadText("InstallPath", "", 257) : std::string();
    if (folder.empty())
        folder = ".\\";
    std::string path = folder + "\\" + name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return path;
}

void Troubleshooting::on_help_button()
{
    if (!m_troubleshooting_file.empty()) {
        ShellExecuteA(m_host.window, nullptr, m_troubleshooting_file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    if (!m_troubleshooting_resource)
        return;
    // The bitmap library is loaded for this run of the dialog only.
    vl::OwnedLibrary bitmaps;
    std::string library;
    if (ReadProfileString(m_host.profile_path.c_str(), m_host.profile_section.c_str(), "BMPDLL", library) == 0)
        bitmaps.reset(LoadLibraryA(library.c_str()));
    if (m_host.run_help_pages) {
        m_host.run_help_pages(m_troubleshooting_resource, bitmaps.get());
    } else {
        HelpPagesDialog dialog(m_troubleshooting_resource, bitmaps.get());
        dialog.DoModal();
    }
}
