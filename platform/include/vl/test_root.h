// For tests: a fresh machine root in a temporary folder, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vl::testing {

// Points VALTO_ROOT at a new temporary folder for the object's lifetime, then puts the old setting
// back and deletes the folder with its contents.
class TempRoot {
public:
    TempRoot()
    {
        char pattern[] = "/tmp/valto-test-XXXXXX";
        char* made = ::mkdtemp(pattern);
        m_path = made ? made : "/tmp/valto-test-fallback";
        // Copied before the setenv below, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("VALTO_ROOT"))
            m_previous = old;
        ::setenv("VALTO_ROOT", m_path.c_str(), 1);
    }
    ~TempRoot()
    {
        if (m_previous.empty())
            ::unsetenv("VALTO_ROOT");
        else
            ::setenv("VALTO_ROOT", m_previous.c_str(), 1);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

} // namespace vl::testing
