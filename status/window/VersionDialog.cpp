// The version box and the lookup of the framework's files and their versions.
#include "window/VersionDialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ModuleState.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "vl/bytes.h"
#include "vl/files.h"
#include "vl/module.h"
#include "vl/resource.h"

namespace {

constexpr const char* kVersionPrefix = "Ver. ";

// The file named by the driver key's value, else the install folder (or the
// current folder) followed by the file name when such a file exists.
std::string find_driver_file(const char* value_name, const char* file_name)
{
    // The message only informs the user. The search goes on and can still end with the current
    // folder.
    if (CommonKey.empty())
        MessageBoxA(nullptr, "CommonKeyが取得できない！", nullptr, MB_OK);
    std::string folder;
    Registry key(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false, KEY_READ);
    if (key.is_open()) {
        // A path named by the driver key wins and is returned without looking for the file. Only a
        // path put together below has to exist.
        std::string named = key.ReadText(value_name, "", 257);
        if (!named.empty())
            return named;
        std::string install = key.ReadText("InstallPath", "", 257);
        if (!install.empty())
            folder = install + "\\";
    }
    // Still empty when the key could not be opened or has no InstallPath.
    if (folder.empty())
        folder = ".\\";
    std::string path = folder + file_name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return path;
}

void set_version(vl::afx::Wnd& control, const std::string& version)
{
    // A control without a window is skipped, so a template that lacks one of the fields does no
    // harm.
    if (control.GetSafeHwnd())
        control.SetWindowText((kVersionPrefix + version).c_str());
}

} // namespace

std::string FindFrameworkFile() { return find_driver_file("VLWATCH", "VLWATCH3.DLL"); }
std::string FindReceiverFile() { return find_driver_file("VLLISTN", "VLLISTN3.EXE"); }

int ReadProductVersion(const char* path, std::string& out)
{
    out.clear();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return 0;
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoA(path, handle, size, block.data()))
        return 0;
    void* translation = nullptr;
    // One entry of the table is two 16-bit numbers, so fewer than four bytes cannot name a
    // language and code page.
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &length) || !translation
        || length < 4)
        return 0;
    const auto* pair = static_cast<const uint8_t*>(translation);
    // Only the first entry is used. The bytes 09 04 B0 04 give language 0x0409 and code page
    // 0x04B0, and the query becomes \StringFileInfo\040904B0\ProductVersion.
    unsigned language = vl::le16(pair);
    unsigned code_page = vl::le16(pair + 2);
    char query[64];
    std::snprintf(query, sizeof query, "%s%04X%04X\\ProductVersion", "\\StringFileInfo\\", language, code_page);
    void* text = nullptr;
    if (!VerQueryValueA(block.data(), query, &text, &length) || !text)
        return 0;
    // The text points into block, so it is copied before block is freed. The copy ends at the
    // first zero byte or at the reported length, whichever comes first.
    out.assign(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), length));
    return 1;
}

VersionDialog::VersionDialog(vl::afx::Wnd* parent)
    : Dialog(kTemplate, parent)
{
}

void VersionDialog::DoDataExchange(vl::afx::DataExchange* dx)
{
    vl::afx::ddx_control(dx, kDriver, m_driver);
    vl::afx::ddx_control(dx, kFramework, m_framework);
    vl::afx::ddx_control(dx, kStatusModule, m_status_module);
    vl::afx::ddx_control(dx, kCommLibrary, m_comm_library);
    vl::afx::ddx_control(dx, kReceiver, m_receiver);
}

BOOL VersionDialog::OnInitDialog()
{
    // The base class goes first because the fields have to be bound to their controls before
    // set_version can write to them.
    Dialog::OnInitDialog();

    // The model ID serves twice: it finds the profile, and it is the section read from that
    // profile.
    std::string model = Registry(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false, KEY_READ).ReadText("ModelID", "", 257);
    std::string profile;
    if (!model.empty())
        profile = profile_value(model.c_str());
    if (!profile.empty()) {
        std::string version;
        if (ReadProfileString(profile.c_str(), model.c_str(), "VLWVER", version) == 0)
            set_version(m_driver, version);
    }

    std::string version;
    std::string framework = FindFrameworkFile();
    // The version string is shared by the lookups below. ReadProductVersion clears it first and
    // the label is set only on success, so one module's version cannot show up under another.
    if (ReadProductVersion(framework.c_str(), version))
        set_version(m_framework, version);

    char own[261] = {};
    // Asks for the path of the module that holds this code, which need not be the program that
    // loaded it.
    GetModuleFileNameA(vl_this_module(), own, 260);
    if (ReadProductVersion(own, version))
        set_version(m_status_module, version);

    Registry lkapi(HKEY_LOCAL_MACHINE, "software\\VALTO\\LKAPIInfo", false, KEY_READ);
    std::string lk = lkapi.ReadText("LKAPIVersion", "", 257);
    // Version is read only when LKAPIVersion is missing or empty. If both are, the label keeps its
    // text from the template.
    if (lk.empty())
        lk = lkapi.ReadText("Version", "", 257);
    if (!lk.empty())
        set_version(m_comm_library, lk);

    std::string receiver = FindReceiverFile();
    if (ReadProductVersion(receiver.c_str(), version))
        set_version(m_receiver, version);
    return TRUE;
}
