// ResourceText: a string loaded by number from the resource library that was
// current when the object was made, and kept until it is replaced.
#pragma once

#include <string>

#include "vl/types.h"

class ResourceText {
public:
    static constexpr int kMaxLength = 1024;

    ResourceText();

    // Takes the current resource handle again and loads the string. Returns
    // whether the string exists (a missing one leaves the text empty).
    bool Load(UINT number);
    const std::string& Text() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

private:
    std::string m_text;
    HMODULE m_module;
};

// The string of the current resource library, or empty when it is missing.
std::string load_resource_string(UINT number);
