// Fuzz target: the profile parser, and the reading calls over the same bytes
// written to a file with small buffers (truncation paths).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProfileData.h"
#include "vl/profile.h"

// Parses the fuzzer's bytes directly and aborts if a parsed key can't be looked up again, then
// writes the same bytes to a file and runs the reading calls on it. The names passed to those
// calls come from the direct parse, so they reach sections and keys that the input really holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vl::ProfileData parsed = vl::ProfileData::parse(text);
    for (const vl::ProfileSection& s : parsed.sections())
        for (const vl::ProfileEntry& e : s.entries)
            if (!parsed.entry(s.name, e.key))
                std::abort(); // every parsed key must be found again

    // mkstemp fills in the X's in place, so the array must be writable and static; later inputs
    // reuse the same file.
    static char path[] = "/tmp/valto-profile-fuzz-XXXXXX";
    static bool made = [] {
        int fd = ::mkstemp(path);
        if (fd < 0)
            return false;
        ::close(fd);
        std::atexit([] { ::unlink(path); });
        return true;
    }();
    if (!made)
        return 0;
    // Mode "wb" empties the file first, so no bytes of the previous input remain.
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    char buffer[32];
    // Sizes 1 and 2 leave no room for text before a list's two terminators; 32 is the whole
    // buffer.
    for (DWORD small : { 1u, 2u, 3u, 7u, 32u }) {
        GetPrivateProfileStringA(nullptr, nullptr, "d", buffer, small, path);
        GetPrivateProfileSectionA(parsed.sections().empty() ? "a" : parsed.sections()[0].name.c_str(), buffer, small,
                                  path);
    }
    for (const vl::ProfileSection& s : parsed.sections()) {
        GetPrivateProfileStringA(s.name.c_str(), nullptr, "", buffer, sizeof buffer, path);
        for (const vl::ProfileEntry& e : s.entries) {
            // Size 5 leaves room for four characters and the terminator, so longer values are cut.
            GetPrivateProfileStringA(s.name.c_str(), e.key.c_str(), "", buffer, 5, path);
            GetPrivateProfileIntA(s.name.c_str(), e.key.c_str(), 0, path);
        }
    }
    return 0;
}
