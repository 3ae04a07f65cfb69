// The language group of the profile file: which language section applies to
// the user (remembered for the life of the module), the readers of values in
// it, the presence test of a section's resource library, and CommonKey.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* kCommonKeyPrefix = "software\\VALTO\\WCH3\\Driver\\";

// One entry of the "Language" section: name=primary,sublanguage[,ignored].
struct LanguageEntry {
    std::string name;
    uint16_t primary = 0;
    uint16_t sublanguage = 0;
};

// Hexadecimal digits of the whole text, every other character skipped, 16
// bits wrapping: "09", "0x09" and "9" give 9; "1-1" gives 0x11.
uint16_t ParseHexId(std::string_view text);
LanguageEntry parse_language_entry(std::string_view line);
// The "Language" section of the file, in file order; read with a buffer that
// grows by 260 bytes until the section fits. false when memory ran out.
bool read_language_list(const char* profile_path, std::vector<LanguageEntry>& entries);
// The index of the entry for a language identifier: the exact match, else the
// first of the same primary language, else the first English one, else 0.
size_t choose_language_entry(const std::vector<LanguageEntry>& entries, uint16_t language_id);

// Fills name (*size bytes) with the chosen language section. 0 or above on
// success (the name may be empty: no usable section); -3 when memory ran out;
// -4 when the name does not fit, with the size needed in *size.
int SelectLanguageSection(char* name, uint32_t* size, const char* profile_path);
// 0 with the non-empty value in out (*size bytes, not written back); -1 when
// no section was chosen or the value is missing or empty.
int ReadLanguageString(const char* key, char* out, const uint32_t* size, const char* profile_path);
// The key's integer in the language section, default_value when missing; -1
// when the selection failed.
int ReadLanguageInt(const char* key, int default_value, const char* profile_path);
// 1 when the install folder of HKLM CommonKey holds the file, else 0.
int ResourceLibraryExists(const char* file_name);
// "software\VALTO\WCH3\Driver\" and the printer's driver name, or empty when
// the printer cannot be opened or its level-2 information read.
std::string BuildCommonKey(const char* printer_name);
// The driver name of a printer from its level-2 information; false when the
// printer does not open or the information cannot be had.
bool printer_driver_name(const char* printer_name, std::string& driver);

// The install folder: HKLM CommonKey value InstallPath (at most 256
// characters), default_folder when missing or when the key does not open.
std::string read_install_folder(const char* default_folder);

// Installs SelectLanguageSection as ProfileSettings' language-mode chooser.
// Done when the module is loaded; exposed for tests that reset it.
void install_language_chooser();
