// Writing and formatting of the trace lines. The texts are code page 932.
#include "core/TraceLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/ModuleState.h"
#include "vl/core.h"
#include "vl/files.h"
#include "vl/owned.h"

namespace {

// Formats in two passes: the first fills the stack buffer and learns the full length, the second
// runs only for longer text. The first works on a copy, since a va_list cannot be read again after
// vsnprintf. A format error gives an empty string.
std::string format_text(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0)
        return {};
    // needed leaves out the terminator: 511 characters still fit, 512 go to a heap block of 513
    // bytes.
    if (size_t(needed) < sizeof small)
        return std::string(small, size_t(needed));
    std::vector<char> big(size_t(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), size_t(needed));
}

} // namespace

void TraceLog(const char* format, ...)
{
    if (TraceFlag == 0)
        return;
    vl::OwnedHandle file(CreateFileA(
        "c:\\HERON.LOG", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    // OPEN_ALWAYS keeps the old content but starts at offset 0; without this seek a line would
    // overwrite the beginning.
    SetFilePointer(file.get(), 0, nullptr, FILE_END);
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    DWORD written = 0;
    WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr);
}

double trace_timestamp() { return double(GetTickCount()) * 0.001; }

std::string trace_fetch_continuation(int32_t result, const uint8_t* reply, size_t length)
{
    char line[64];
    if (result < 0) {
        std::snprintf(line, sizeof line, "エラー %ld\n", long(result));
        return line;
    }
    if (result == 0)
        return "あとで取得\n";
    std::string text = " 0  1  2| 3  4  5  6| 7  8  9 10 11 12 13|14 15|16 17|18|19|20 21|22|23 24 25 26 27 28 29 "
                       "30 31 32 33 34 35 36 37 38\n";
    // 27 blanks match the width of PrGetStatusB's prefix: 10 for the time, 2, 12 for six
    // double-width characters, 3.
    text += "                           ";
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(line, sizeof line, "%2.2x:", unsigned(reply[i]));
        text += line;
    }
    text += "\n";
    return text;
}
