// Where printers and drivers live in the registry, and reading them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vl/registry.h"
#include "vl/spool.h"

namespace vl::spool {

inline constexpr const char* kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
inline constexpr const char* kDriversKey =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3";
inline constexpr const char* kEnvironment = "Windows NT x86";

// An open registry key, closed when it goes out of scope.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : m_key(key) { }
    Key(Key&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    Key& operator=(Key&& other) noexcept
    {
        std::swap(m_key, other.m_key);
        return *this;
    }
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    HKEY get() const { return m_key; }
    HKEY* out() { return &m_key; }
    explicit operator bool() const { return m_key != nullptr; }

    // The value's bytes; nullopt when it is missing or unreadable.
    std::optional<std::vector<BYTE>> binary(const char* name) const;
    // A string value without its terminator; empty when missing.
    std::string string(const char* name) const;

private:
    HKEY m_key = nullptr;
};

struct PrinterConfig {
    std::string name; // as stored (the key's own spelling)
    std::string driver;
    std::string port;
    std::vector<BYTE> devmode; // empty when the printer has none
    std::string document_format; // what an ipp:// port sends jobs as; empty: application/octet-stream
};

struct DriverConfig {
    std::string name;
    std::string driver_path; // full Windows paths in the driver folder
    std::string data_file;
    std::string config_file;
};

// nullopt when the printer (or the driver) is not registered.
std::optional<PrinterConfig> load_printer(std::string_view name);
std::optional<DriverConfig> load_driver(std::string_view name);

// A file value as a full Windows path: a bare file name lives in the driver
// folder; a value that already names a folder or a drive is kept.
std::string driver_file_path(std::string_view value);

} // namespace vl::spool
