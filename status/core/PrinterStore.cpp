// Printer-key lookup and the per-printer status values.
#include "core/PrinterStore.h"

#include <cstring>
#include <vector>

#include "core/Registry.h"
#include "vl/core.h"

PrinterChoice ChoosePrinter(const char* local_name, const char* network_name)
{
    const char* local = local_name ? local_name : "";
    const char* network = network_name ? network_name : "";
    if (local[0] != 0 || network[0] == 0)
        return { local, PrinterLocal };
    return { network, PrinterNetwork };
}

int FindPrinterKey(const char* name, int kind, std::string& path)
{
    const char* branch_path;
    if (kind == PrinterLocal)
        branch_path = LocalTargetBranch;
    else if (kind == PrinterNetwork)
        branch_path = NetworkTargetBranch;
    else
        return 5;
    Registry branch(HKEY_CURRENT_USER, branch_path, false, KEY_READ);
    if (!branch.IsOpen())
        return 4;
    std::string wanted = name ? name : "";
    for (DWORD index = 0;; ++index) {
        std::string subkey = branch.EnumSubkey(index);
        if (subkey.empty())
            break;
        std::string candidate = std::string(branch_path) + "\\" + subkey;
        Registry printer(HKEY_CURRENT_USER, candidate.c_str(), false, KEY_READ);
        std::string printer_name = printer.ReadText("Name", "", 256);
        if (!printer_name.empty() && vl::equal_no_case(printer_name, wanted)) {
            path = candidate;
            return 0;
        }
    }
    return 1;
}

int FindPrinterKey(const char* name, int kind, char* path, size_t capacity)
{
    std::string found;
    int result = FindPrinterKey(name, kind, found);
    if (result != 0)
        return result;
    if (found.size() + 1 > capacity)
        return 1;
    std::memcpy(path, found.c_str(), found.size() + 1);
    return 0;
}

namespace {

// Finds the printer's key path; false when it has none.
bool printer_key(const char* local_name, const char* network_name, std::string& path)
{
    PrinterChoice choice = ChoosePrinter(local_name, network_name);
    return FindPrinterKey(choice.name, choice.kind, path) == 0;
}

} // namespace

int StoreStatus(const char* local_name, const char* network_name, const uint8_t* bytes, uint32_t length)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return 1;
    Registry key(HKEY_CURRENT_USER, path.c_str(), true, KEY_ALL_ACCESS);
    if (!key.IsOpen())
        return 2;
    key.WriteBinary("Status", bytes, length);
    return 0;
}

int ReadStoredStatus(const char* local_name, const char* network_name, uint8_t* destination, uint32_t* capacity)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return -1;
    Registry key(HKEY_CURRENT_USER, path.c_str(), false, KEY_READ);
    if (!key.IsOpen())
        return -1;
    std::vector<uint8_t> value;
    if (!key.ReadBinary("Status", value)) {
        *capacity = 0;
        return 0;
    }
    if (!destination) {
        *capacity = uint32_t(value.size());
        return 1;
    }
    size_t copied = value.size() < *capacity ? value.size() : *capacity;
    std::memcpy(destination, value.data(), copied);
    return 1;
}

void WriteComStatus(const char* local_name, const char* network_name, uint32_t value)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return;
    Registry key(HKEY_CURRENT_USER, path.c_str(), true, KEY_ALL_ACCESS);
    key.WriteDword("ComStatus", value);
}

int32_t ReadComStatus(const char* local_name, const char* network_name)
{
    std::string path;
    if (!printer_key(local_name, network_name, path))
        return 2;
    Registry key(HKEY_CURRENT_USER, path.c_str(), true, KEY_ALL_ACCESS);
    return key.ReadDword("ComStatus", 2);
}
