// Status texts from the language resource library.
#include "StatusText.h"

#include "vl/core.h"
#include "vl/module.h"
#include "vl/resource.h"
#include "vl/winstyles.h"

namespace watch {

namespace {

constexpr unsigned kTextBase = 2000; // string 2000 + code is the code's text
constexpr unsigned kNoStatusText = 2002;
constexpr unsigned kUnknownStatusText = 2101;
constexpr unsigned kDetailsButton = 1130;
constexpr int kOtherComputersJob = 6010;
constexpr int kHeldByOtherComputer = 6030;

// The window fills the first %s with the name; %% is a percent sign.
std::string with_one_name(const std::string& format, const std::string& name)
{
    std::string out;
    bool used = false;
    // Going byte by byte is sound in CP932, as the second byte of a two-byte character is never as
    // low as '%'.
    for (size_t i = 0; i < format.size(); ++i) {
        // Tested before %s and skipping both characters, so "%%s" comes out as "%s" and not as a
        // percent sign with the name. A second %s, or a lone % at the end, is copied as it stands.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && !used) {
            out += name;
            used = true;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

StatusTexts::StatusTexts(const std::string& library)
{
    if (!library.empty())
        m_library = LoadLibraryA(library.c_str());
}

StatusTexts::~StatusTexts()
{
    if (m_library)
        FreeLibrary(m_library);
}

// An absent library and an absent string both give an empty result, which the callers take as
// their cue to fall back. Longer strings are cut to fit the buffer.
std::string StatusTexts::load(unsigned id) const
{
    if (!m_library)
        return {};
    char buffer[1024] = {};
    int length = LoadStringA(m_library, id, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

std::string StatusTexts::Text(int status_code, const std::string& host) const
{
    // Code 0 does not follow the sum, which would give string 2000; a code such as 6010 does, and
    // gives string 8010.
    std::string text = status_code == 0 ? load(kNoStatusText) : load(kTextBase + unsigned(status_code));
    // A single space in the library counts as no text as well.
    if (text.empty() || text == " ")
        text = load(kUnknownStatusText);
    if (status_code == kOtherComputersJob || status_code == kHeldByOtherComputer)
        text = with_one_name(text, host);
    // Converted last, since the library's text and host are both CP932 until here; converting
    // earlier would mix two encodings in one string.
    return vl::cp932_to_utf8(text);
}

std::string StatusTexts::DetailsLabel() const
{
    std::string label;
    // Drops the mnemonic mark, so a label "&Details >>" leaves this loop as "Details >>" and the
    // trimming below as "Details".
    for (char c : vl::cp932_to_utf8(load(kDetailsButton))) {
        if (c != '&')
            label += c;
    }
    // The button's ">>" is for the window; the action names what it does.
    while (!label.empty() && (label.back() == '>' || label.back() == ' '))
        label.pop_back();
    // Reached with nothing left when the library or its string is absent, so the action still gets
    // a name.
    return label.empty() ? "Details" : label;
}

std::string default_resource_library()
{
    return PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE ? "VLWCHJPN.DLL" : "VLWCHENG.DLL";
}

} // namespace watch
