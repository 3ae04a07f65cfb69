// The text the status window shows for a status code, taken from the
// language resource library as the window takes it, for the monitor's
// notifications and its status answers. This is the monitor's one copy of
// the window's rule (string 2000 + code; 2002 for no status; 2101 when the
// library has no text for the code; the codes of another computer's job
// carry that computer's name).
#pragma once

#include <string>

#include "vl/types.h"

namespace watch {

class StatusTexts {
public:
    // Loads the resource library (a file name as PrStartWCH_* take it);
    // without it every text is empty.
    explicit StatusTexts(const std::string& library);
    ~StatusTexts();
    StatusTexts(const StatusTexts&) = delete;
    StatusTexts& operator=(const StatusTexts&) = delete;

    bool Loaded() const { return m_library != nullptr; }
    // The window's text for the code, in UTF-8; host is the name of the
    // computer whose job the printer holds (CP932, may be empty).
    std::string Text(int status_code, const std::string& host) const;
    // The label of the details button, without its mnemonic.
    std::string DetailsLabel() const;

private:
    std::string load(unsigned id) const;

    HMODULE m_library { nullptr };
};

// The resource library of the user's language.
std::string default_resource_library();

} // namespace watch
