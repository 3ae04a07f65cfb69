// Code page 932 (Shift-JIS with the Windows extensions) and its conversions to
// UTF-8 and UTF-16, through iconv. Used only at the host's edges.
#include <cerrno>
#include <iconv.h>
#include <mutex>
#include <vector>

#include "vl/core.h"

namespace vl {

// True for the first byte of a two-byte character. The gap from 0xA0 to 0xDF holds the half-width
// katakana, which take one byte each.
bool is_lead_byte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

namespace {

// The converters this thread has opened, kept for its life: opening one loads
// the C library's code-page module, which costs far more than a short
// conversion. A converter is not shared between threads.
class Converters {
public:
    ~Converters()
    {
        for (const Entry& entry : m_entries)
            iconv_close(entry.cd);
    }
    // Entries keep the name pointers and not copies, so callers must pass strings that outlive the
    // thread, such as literals. A failed open is not stored and is tried again on the next call.
    iconv_t get(const char* to, const char* from)
    {
        for (const Entry& entry : m_entries)
            if (std::string_view(entry.to) == to && std::string_view(entry.from) == from) {
                // Puts the converter back in its initial state, so nothing left by an earlier
                // conversion affects this one.
                iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);
                return entry.cd;
            }
        iconv_t cd = iconv_open(to, from);
        if (cd != (iconv_t)-1)
            m_entries.push_back(Entry { to, from, cd });
        return cd;
    }

private:
    struct Entry {
        const char* to;
        const char* from;
        iconv_t cd;
    };
    std::vector<Entry> m_entries;
};

// Converts with iconv, replacing each byte that cannot be converted with the
// replacement (one byte of input skipped per failure).
std::string convert(const char* to, const char* from, std::string_view input, std::string_view replacement)
{
    thread_local Converters converters;
    iconv_t cd = converters.get(to, from);
    // With no converter available the input bytes come back unchanged.
    if (cd == (iconv_t)-1)
        return std::string(input);
    std::string out;
    // A first guess that seldom needs to grow: 10 input bytes get 56 bytes of output. The E2BIG
    // branch covers the rest.
    out.resize(input.size() * 4 + 16);
    char* in_ptr = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        // Success means the whole input was consumed.
        if (r != (size_t)-1)
            break;
        if (errno == E2BIG) {
            // resize may move the buffer, so the write position is kept as an offset and the
            // pointer rebuilt from it. The input pointer has not passed what was not written, so
            // the loop simply resumes.
            size_t used = out_ptr - out.data();
            out.resize(out.size() * 2);
            out_ptr = out.data() + used;
            out_left = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: skip one input unit and put the replacement.
        size_t step = 1;
        // UTF-16 must be skipped by whole two-byte units, or every later character would be read
        // out of step. An odd last byte is skipped alone.
        if (std::string_view(from) == "UTF-16LE")
            step = in_left >= 2 ? 2 : in_left;
        in_ptr += step;
        in_left -= step;
        if (out_left < replacement.size() + 8) {
            size_t used = out_ptr - out.data();
            out.resize(out.size() * 2 + replacement.size());
            out_ptr = out.data() + used;
            out_left = out.size() - used;
        }
        for (char c : replacement) {
            *out_ptr++ = c;
            --out_left;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out_ptr - out.data());
    return out;
}

} // namespace

std::string cp932_to_utf8(std::string_view text)
{
    return convert("UTF-8", "CP932", text, "?");
}

std::string utf8_to_cp932(std::string_view text)
{
    return convert("CP932", "UTF-8", text, "?");
}

std::u16string cp932_to_utf16(std::string_view text)
{
    // The replacement is already UTF-16LE, and its length is given because a plain literal would
    // end at the zero byte.
    std::string bytes = convert("UTF-16LE", "CP932", text, std::string("?\0", 2));
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(char16_t((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8)));
    return out;
}

std::string utf16_to_cp932(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return convert("CP932", "UTF-16LE", bytes, "?");
}

// Raises ASCII letters only and keeps the length. The second byte of a two-byte character can fall
// in the range 'a' to 'z', so the pair is stepped over whole; a lead byte at the very end has no
// partner and stays as it is.
std::string fold_case(std::string_view text)
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = out[i];
        if (is_lead_byte(c) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (c >= 'a' && c <= 'z')
            out[i] = char(c - 'a' + 'A');
    }
    return out;
}

bool equal_no_case(std::string_view a, std::string_view b)
{
    // Folding never changes the length, so texts of different sizes are rejected without folding.
    return a.size() == b.size() && fold_case(a) == fold_case(b);
}

} // namespace vl

VL_API int WINAPI MultiByteToWideChar(UINT code_page, DWORD, LPCSTR src, int src_len, LPWSTR dest, int dest_len)
{
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means a terminated string, and the terminator is converted and counted
    // too. With an explicit length it is included only if the caller counted it.
    std::string_view in = src_len < 0 ? std::string_view(src, std::char_traits<char>::length(src) + 1)
                                      : std::string_view(src, size_t(src_len));
    std::u16string wide;
    if (code_page == CP_UTF8)
        wide = vl::cp932_to_utf16(vl::utf8_to_cp932(in));
    else
        wide = vl::cp932_to_utf16(in);
    // A size query: returns the number of UTF-16 units needed and leaves dest untouched.
    if (dest_len == 0)
        return int(wide.size());
    // Checked before copying, so a buffer that is too small receives nothing.
    if (int(wide.size()) > dest_len) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < wide.size(); ++i)
        dest[i] = wide[i];
    return int(wide.size());
}

VL_API int WINAPI WideCharToMultiByte(UINT code_page, DWORD, LPCWSTR src, int src_len, LPSTR dest, int dest_len,
                                      LPCSTR, LPBOOL used_default)
{
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (src_len < 0) {
        while (src[n])
            ++n;
        // Counts the terminator, so it is converted and included in the result.
        ++n;
    } else {
        n = size_t(src_len);
    }
    std::u16string_view in(reinterpret_cast<const char16_t*>(src), n);
    std::string narrow = vl::utf16_to_cp932(in);
    if (code_page == CP_UTF8)
        narrow = vl::cp932_to_utf8(narrow);
    if (used_default)
        *used_default = FALSE;
    if (dest_len == 0)
        return int(narrow.size());
    if (int(narrow.size()) > dest_len) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < narrow.size(); ++i)
        dest[i] = narrow[i];
    return int(narrow.size());
}
