// The watched printers' keys.
#include "Targets.h"

#include <algorithm>
#include <set>

#include "vl/core.h"
#include "vl/registry.h"

namespace watch {

namespace {

// Keeps the list of watched printers in the user's registry. printer_keys reads the keys of both
// branches into KeyInfo records, and the public functions decide on those records before they
// write through set_value, delete_key or make_key. Nothing is kept between calls, so each call
// sees the registry as it then stands, but records already read do not follow a write made after
// them. The origin mark tells keys made for the spooler from keys a person asked for, and so
// decides whether unwatching marks a key or deletes it.
constexpr const char* kLocalBranch = "software\\VALTO\\WCH3\\WCHData\\VLLTarget";
constexpr const char* kNetworkBranch = "software\\VALTO\\WCH3\\WCHData\\VLNTarget";
constexpr const char* kSpoolerPrinters = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr const char* kDriverKeys = "software\\VALTO\\WCH3\\Driver\\";
// Our own marks in a printer key: who made it, and a person's "do not watch".
constexpr const char* kOrigin = "Origin";
constexpr const char* kOriginSpooler = "spooler";
constexpr const char* kUnwatched = "Unwatched";

// Gives an empty string for a missing value, one of another type, or one too long for the buffer.
// One byte is held back from the size, so text stored without its terminator still ends in a zero.
std::string read_string(HKEY key, const char* name)
{
    char buffer[260] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return buffer;
}

DWORD read_dword(HKEY key, const char* name, DWORD fallback)
{
    DWORD value = 0, size = sizeof value, type = 0;
    // The type is checked as well as the result, because a short value of another type would also
    // fit in the four bytes and be taken for a number.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        return fallback;
    return value;
}

std::vector<std::string> subkeys(HKEY root, const char* path)
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0; index < 100000; ++index) {
        char name[257] = {};
        // Set anew each round, since the call overwrites it with the length of the name it found.
        // The buffer holds the longest key name, 255 characters, and its terminator.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

struct KeyInfo {
    std::string path, name, origin;
    bool unwatched { false };
    bool network { false };
    bool tray { false };
};

std::vector<KeyInfo> printer_keys()
{
    std::vector<KeyInfo> keys;
    for (const char* branch : { kLocalBranch, kNetworkBranch }) {
        for (const std::string& sub : subkeys(HKEY_CURRENT_USER, branch)) {
            KeyInfo info;
            info.path = std::string(branch) + "\\" + sub;
            // This compares pointers, not text. It works because the loop runs over the very same
            // two constants; a copy of the branch string would not match.
            info.network = branch == kNetworkBranch;
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, info.path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            info.name = read_string(key, "Name");
            info.origin = read_string(key, kOrigin);
            info.unwatched = read_dword(key, kUnwatched, 0) != 0;
            info.tray = read_dword(key, "TrayIconEnable", 0) != 0;
            RegCloseKey(key);
            // A key without a readable Name is dropped here, so it is neither listed nor deleted
            // by the functions below.
            if (!info.name.empty())
                keys.push_back(info);
        }
    }
    return keys;
}

bool same(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// Looks at local keys only; a name present just under the network branch counts as not found. The
// result points into the caller's vector and is good only while that vector lives unchanged.
const KeyInfo* find_key(const std::vector<KeyInfo>& keys, const std::string& printer)
{
    for (const KeyInfo& k : keys) {
        if (!k.network && same(k.name, printer))
            return &k;
    }
    return nullptr;
}

// The spooler's printers whose driver is one of this monitor's.
std::vector<std::string> spooler_printers()
{
    std::vector<std::string> ours;
    for (const std::string& name : subkeys(HKEY_LOCAL_MACHINE, kSpoolerPrinters)) {
        HKEY key = nullptr;
        std::string path = std::string(kSpoolerPrinters) + "\\" + name;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        std::string driver = read_string(key, "Printer Driver");
        RegCloseKey(key);
        HKEY driver_key = nullptr;
        // The driver's key is opened only to learn whether it exists, and nothing is read from it.
        if (!driver.empty()
            && RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kDriverKeys + driver).c_str(), 0, KEY_READ, &driver_key)
                == ERROR_SUCCESS) {
            RegCloseKey(driver_key);
            ours.push_back(name);
        }
    }
    return ours;
}

// Text writes a REG_SZ with its terminator, a number writes a REG_DWORD, and with both null the
// value is deleted. Text wins if both are given.
bool set_value(const std::string& path, const char* name, const std::string* text, const DWORD* number)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    LONG r = text ? RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                                   DWORD(text->size() + 1))
                  : number ? RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(number),
                                            sizeof *number)
                           : RegDeleteValueA(key, name);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool delete_key(const std::string& path)
{
    size_t cut = path.rfind('\\');
    HKEY parent = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS)
        return false;
    // The Notify subkey goes first: a key with subkeys cannot be deleted.
    std::string leaf = path.substr(cut + 1);
    RegDeleteKeyA(parent, (leaf + "\\Notify").c_str());
    // Only this result counts. The deletion before it may fail simply because there is no Notify
    // subkey.
    LONG r = RegDeleteKeyA(parent, leaf.c_str());
    RegCloseKey(parent);
    return r == ERROR_SUCCESS;
}

// A printer key made for the printer, seeded from the profile.
bool make_key(Framework& framework, const std::string& printer, const std::string& section, const std::string* origin)
{
    bool created = false;
    std::string path = framework.PrinterKey(printer, created);
    if (path.empty())
        return false;
    // Only a key that was just made gets the origin and the defaults, so the settings in an
    // existing key are left as they are.
    if (created) {
        if (origin)
            set_value(path, kOrigin, origin, nullptr);
        framework.SetDefaults(section, path);
    }
    return true;
}

} // namespace

std::vector<Target> list_targets()
{
    std::vector<Target> targets;
    for (const KeyInfo& k : printer_keys()) {
        if (k.unwatched)
            continue;
        // One watch per printer: the first key of a name wins, as the
        // module's own lookup takes the first.
        bool duplicate = std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
            // The branch is part of the comparison: a local "P1" and a network "P1" are two
            // targets, while local "P1" and "p1" are one.
            return t.network == k.network && same(t.name, k.name);
        });
        if (!duplicate)
            targets.push_back({ k.name, k.network, k.path, k.tray });
    }
    return targets;
}

int follow_spooler(Framework& framework, const std::string& section)
{
    int changed = 0;
    std::vector<std::string> printers = spooler_printers();
    std::vector<KeyInfo> keys = printer_keys();
    const std::string origin = kOriginSpooler;
    for (const std::string& printer : printers) {
        // A key marked unwatched is still found here, so it is not made again and the mark lasts
        // from round to round.
        if (!find_key(keys, printer) && make_key(framework, printer, section, &origin))
            ++changed;
    }
    // Runs over the keys read before the first loop, so a key made just now is not looked at for
    // removal.
    for (const KeyInfo& k : keys) {
        if (k.origin != kOriginSpooler || k.network)
            continue;
        bool still = std::any_of(printers.begin(), printers.end(), [&](const std::string& p) { return same(p, k.name); });
        if (!still && delete_key(k.path))
            ++changed;
    }
    return changed;
}

WatchChange watch_printer(Framework& framework, const std::string& printer, const std::string& section)
{
    std::vector<KeyInfo> keys = printer_keys();
    if (const KeyInfo* k = find_key(keys, printer)) {
        // A marked key is kept and only loses its mark, so its settings come back with it. Without
        // a key, one is made with no origin, and follow_spooler then never removes it.
        if (!k->unwatched)
            return WatchChange::AlreadyThatWay;
        return set_value(k->path, kUnwatched, nullptr, nullptr) ? WatchChange::Done : WatchChange::Failed;
    }
    return make_key(framework, printer, section, nullptr) ? WatchChange::Done : WatchChange::Failed;
}

WatchChange unwatch_printer(const std::string& printer)
{
    std::vector<KeyInfo> keys = printer_keys();
    const KeyInfo* k = find_key(keys, printer);
    if (!k)
        return WatchChange::NoSuchPrinter;
    if (k->unwatched)
        return WatchChange::AlreadyThatWay;
    if (k->origin == kOriginSpooler) {
        const DWORD one = 1;
        return set_value(k->path, kUnwatched, nullptr, &one) ? WatchChange::Done : WatchChange::Failed;
    }
    return delete_key(k->path) ? WatchChange::Done : WatchChange::Failed;
}

int read_key_dword(const std::string& key_path, const char* name, int fallback)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return fallback;
    // The fallback passes through DWORD and back, so a negative one such as -1 returns unchanged.
    int value = int(read_dword(key, name, DWORD(fallback)));
    RegCloseKey(key);
    return value;
}

} // namespace watch
