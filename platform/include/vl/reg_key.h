// The one owner of an open registry key in our code: a move-only handle that
// closes the key when it goes away. Raw HKEY values stay at the exported edge.
#pragma once

#include <utility>

#include "vl/registry.h"

namespace vl {

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : m_key(key) { }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) { }
    RegKey& operator=(RegKey&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_key, nullptr));
        return *this;
    }
    ~RegKey() { reset(); }

    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }
    // Where an open or create call writes the new key; a key held before is
    // closed first.
    HKEY* out()
    {
        reset();
        return &m_key;
    }
    // Gives the key up without closing it (after a failed open, whatever the
    // call left there is not a key).
    HKEY release() { return std::exchange(m_key, nullptr); }
    // Closes the key held (if any) and takes key instead.
    void reset(HKEY key = nullptr)
    {
        if (m_key)
            RegCloseKey(m_key);
        m_key = key;
    }

private:
    HKEY m_key = nullptr;
};

} // namespace vl
