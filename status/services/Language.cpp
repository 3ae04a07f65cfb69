// Choosing the language section of the profile file and reading from it.
#include "services/Language.h"

#include <cstring>
#include <new>

#include "core/ModuleState.h"
#include "core/Profile.h"
#include "core/Registry.h"
#include "vl/core.h"
#include "vl/files.h"
#include "vl/memory.h"
#include "vl/owned.h"
#include "vl/profile.h"
#include "vl/spool.h"

namespace {

// Picks the profile section that holds the user's language and reads values from it.
// SelectLanguageSection tries the user's language, then US English, then the listed sections in
// file order, and accepts a section when the library named by its ResDll value is in the install
// folder. The result is kept in LanguageSection, which later calls and both value readers share.
// The presence test finds the folder through CommonKey, so that must be set before the first
// selection; with a key that does not open, each library counts as absent and the chosen name ends
// up empty.
constexpr uint32_t kListStep = 260;
constexpr uint16_t kUsEnglish = 0x0409;
constexpr uint16_t kEnglish = 9;

// Copies name into the caller's buffer; -4 with the size needed when it does
// not fit with its terminator.
int CopyName(const std::string& name, char* out, uint32_t* size)
{
    if (name.size() + 1 > *size) {
        *size = uint32_t(name.size() + 1);
        return -4;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

std::string ReadResDll(const std::string& section, const char* profile_path)
{
    char value[260] = {};
    GetPrivateProfileStringA(section.c_str(), "ResDll", "", value, sizeof value, profile_path);
    return value;
}

// Chooses the entry for an identifier and copies its name; the code of the
// copy (0 or -4), or -3 when the list could not be read.
int ChooseForIdentifier(uint16_t language_id, const char* profile_path, std::string& chosen, char* out, uint32_t* size)
{
    std::vector<LanguageEntry> entries;
    if (!read_language_list(profile_path, entries))
        return -3;
    // The empty list is caught here because choose_language_entry returns 0 for it, which would
    // index past the end.
    chosen = entries.empty() ? std::string() : entries[choose_language_entry(entries, language_id)].name;
    return CopyName(chosen, out, size);
}

int choose_for_profile(const char* profile_path, const char*, char* chosen)
{
    // This size is a promise about the caller's buffer: chosen must have room for 260 bytes.
    uint32_t size = 260;
    return SelectLanguageSection(chosen, &size, profile_path);
}

// Initialising this constant is what registers the chooser; the comma expression then yields true,
// and the value itself carries no result.
const bool chooser_installed = (install_language_chooser(), true);

} // namespace

void install_language_chooser()
{
    (void)chooser_installed;
    ProfileSettings::set_section_chooser(&choose_for_profile);
}

uint16_t ParseHexId(std::string_view text)
{
    uint16_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            continue;
        // Each digit shifts the value up by 4 bits and the cast drops what passes 16, so "12345"
        // gives 0x2345.
        value = uint16_t((value << 4) + digit);
    }
    return value;
}

LanguageEntry parse_language_entry(std::string_view line)
{
    LanguageEntry entry;
    size_t equals = line.find('=');
    // Without an equals sign the whole line becomes the name and both numbers stay 0.
    entry.name = std::string(line.substr(0, equals));
    if (equals == std::string_view::npos)
        return entry;
    std::string_view numbers = line.substr(equals + 1);
    size_t comma = numbers.find(',');
    entry.primary = ParseHexId(numbers.substr(0, comma));
    if (comma == std::string_view::npos)
        return entry;
    std::string_view rest = numbers.substr(comma + 1);
    // The text after a second comma is cut off before parsing. ParseHexId skips commas, so
    // hexadecimal digits behind one would otherwise be added to the number.
    entry.sublanguage = ParseHexId(rest.substr(0, rest.find(',')));
    return entry;
}

bool read_language_list(const char* profile_path, std::vector<LanguageEntry>& entries)
{
    entries.clear();
    uint32_t size = kListStep;
    std::vector<char> buffer;
    DWORD length = 0;
    for (;;) {
        try {
            buffer.assign(size, '\0');
        } catch (const std::bad_alloc&) {
            return false;
        }
        length = GetPrivateProfileSectionA("Language", buffer.data(), size, profile_path);
        // The platform answers size - 2 when the section did not fit.
        if (length != size - 2)
            break;
        // A section that exactly fills the buffer gives the same answer as one that was cut, so it
        // costs one more round with a larger buffer.
        size += kListStep;
    }
    // Entries are the terminated strings among the characters returned.
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] != '\0')
            continue;
        // The terminator is left out of the entry. For the characters a=1, zero, b=2, zero,
        // entries end at i = 3 and i = 7, and start moves from 0 to 4 to 8.
        entries.push_back(parse_language_entry(std::string_view(buffer.data() + start, i - start)));
        start = i + 1;
    }
    return true;
}

size_t choose_language_entry(const std::vector<LanguageEntry>& entries, uint16_t language_id)
{
    // The low 10 bits are the primary language and the upper 6 the sublanguage: 0x0C09 splits into
    // 9 and 3.
    uint16_t primary = language_id & 0x3FF;
    uint16_t sublanguage = language_id >> 10;
    // Rank of the remembered entry: 0 none, 1 English, 2 same primary language. For 0x0C07 (7 and
    // 3) and a list with primaries 0x0C, 9, 7 and sublanguage 1 throughout, index 1 is remembered
    // at rank 1, then index 2 replaces it at rank 2 and is returned.
    int best = 0;
    size_t remembered = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const LanguageEntry& e = entries[i];
        if (e.primary == primary && e.sublanguage == sublanguage)
            return i;
        if (e.primary == primary) {
            if (best < 2) {
                best = 2;
                remembered = i;
            }
        } else if (e.primary == kEnglish && best == 0) {
            best = 1;
            remembered = i;
        }
    }
    return remembered;
}

int SelectLanguageSection(char* name, uint32_t* size, const char* profile_path)
{
    if (!LanguageSection.empty()) {
        // Cut to fit the caller's buffer with its terminator.
        if (*size == 0)
            return 0;
        // The zero test above must come first, since *size - 1 is unsigned and would wrap. A
        // 10-character name with *size 6 is cut to 5 characters and the terminator; only the first
        // selection reports -4 instead.
        size_t n = LanguageSection.size() < *size - 1 ? LanguageSection.size() : *size - 1;
        std::memcpy(name, LanguageSection.data(), n);
        name[n] = '\0';
        return 0;
    }
    std::string chosen;
    int code = ChooseForIdentifier(GetUserDefaultLangID(), profile_path, chosen, name, size);
    if (code < 0)
        return code;
    if (!ResourceLibraryExists(ReadResDll(chosen, profile_path).c_str())) {
        // This overwrites the name already copied to the caller. The list may have no exact US
        // English entry, and the choice can then be another English section or the first entry, so
        // its library is tested again.
        code = ChooseForIdentifier(kUsEnglish, profile_path, chosen, name, size);
        if (code < 0)
            return code;
        if (!ResourceLibraryExists(ReadResDll(chosen, profile_path).c_str())) {
            // The first listed section whose library is present.
            std::vector<LanguageEntry> entries;
            if (!read_language_list(profile_path, entries))
                return -3;
            chosen.clear();
            for (const LanguageEntry& e : entries) {
                if (ResourceLibraryExists(ReadResDll(e.name, profile_path).c_str())) {
                    chosen = e.name;
                    break;
                }
            }
            code = CopyName(chosen, name, size);
            if (code < 0)
                return code;
        }
    }
    // Stored only on success, so after -3 or -4 the caller can try again. An empty name is not
    // remembered either: the next call finds LanguageSection empty and repeats the search.
    LanguageSection = chosen;
    return 0;
}

int ReadLanguageString(const char* key, char* out, const uint32_t* size, const char* profile_path)
{
    char section[260] = {};
    uint32_t section_size = sizeof section;
    if (SelectLanguageSection(section, &section_size, profile_path) < 0)
        return -1;
    if (*size == 0)
        return -1;
    DWORD length = GetPrivateProfileStringA(section, key, "", out, *size, profile_path);
    // The default is empty, so a missing key and an empty value both give length 0 and -1. A value
    // cut to fit the buffer still counts as success.
    return length > 0 ? 0 : -1;
}

int ReadLanguageInt(const char* key, int default_value, const char* profile_path)
{
    char section[260] = {};
    uint32_t section_size = sizeof section;
    if (SelectLanguageSection(section, &section_size, profile_path) < 0)
        return -1;
    return int(GetPrivateProfileIntA(section, key, default_value, profile_path));
}

std::string read_install_folder(const char* default_folder)
{
    Registry key(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false);
    if (!key.is_open())
        return default_folder;
    return key.ReadText("InstallPath", default_folder, 257);
}

int ResourceLibraryExists(const char* file_name)
{
    Registry key(HKEY_LOCAL_MACHINE, CommonKey.c_str(), false);
    if (!key.is_open())
        return 0;
    std::string path = key.ReadText("InstallPath", ".", 257) + "\\" + (file_name ? file_name : "");
    WIN32_FIND_DATAA found {};
    // The file is only looked up by a directory search; it is neither opened nor loaded as a
    // library.
    return vl::OwnedSearch(FindFirstFileA(path.c_str(), &found)) ? 1 : 0;
}

bool printer_driver_name(const char* printer_name, std::string& driver)
{
    vl::OwnedPrinter printer;
    if (!OpenPrinterA(const_cast<char*>(printer_name), printer.out(), nullptr))
        return false;
    DWORD needed = 0;
    // The first call passes no buffer and serves only to learn the size; if needed stays 0, the
    // function fails below without a second call.
    GetPrinterA(printer.get(), 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!needed || !GetPrinterA(printer.get(), 2, buffer.data(), needed, &needed))
        return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    // pDriverName points into buffer, so the text is copied to the string before the buffer is
    // freed on return.
    driver = info->pDriverName ? info->pDriverName : "";
    return true;
}

std::string BuildCommonKey(const char* printer_name)
{
    std::string driver;
    if (!printer_driver_name(printer_name, driver))
        return {};
    return kCommonKeyPrefix + driver;
}
