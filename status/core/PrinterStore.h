// The monitor's per-printer registry state: finding a printer's key under
// HKCU ...\WCHData\VLLTarget or \VLNTarget by its Name value, and its Status
// and ComStatus values.
#pragma once

#include <cstdint>
#include <string>

#include "vl/types.h"

constexpr const char* kLocalTargetBranch = "software\\VALTO\\WCH3\\WCHData\\VLLTarget";
constexpr const char* kNetworkTargetBranch = "software\\VALTO\\WCH3\\WCHData\\VLNTarget";

enum PrinterKind { PrinterLocal = 0, PrinterNetwork = 1 };

// Values of a printer's ComStatus: what the printing side last reported.
enum ComStatusValue : int {
    ComStatusFailed = 0, // the query failed
    ComStatusNew = 1, // a new Status value is stored
    ComStatusSeen = 2, // the window read it (also: no value at all)
    ComStatusOtherModel = 3, // another model answered
};

// The name and kind a printer-level operation uses: the local name when it is
// non-empty or the network name is empty, else the network name.
struct PrinterChoice {
    const char* name;
    int kind;
};
PrinterChoice choose_printer(const char* local_name, const char* network_name);

// Returns 0 with the key's HKCU path in path; 1 when no subkey has that Name;
// 4 when the branch key is missing; 5 for a kind other than 0 or 1.
int FindPrinterKey(const char* name, int kind, std::string& path);
// The same with a caller's buffer of at least 260 bytes; a path that would
// not fit counts as not found.
int FindPrinterKey(const char* name, int kind, char* path, size_t capacity);

// 0 = written; 1 = printer key not found; 2 = printer key could not be opened.
int StoreStatus(const char* local_name, const char* network_name, const uint8_t* bytes, uint32_t length);
// The same on a printer key already found: 0 = written, 2 = not openable.
int store_status_at(const std::string& key_path, const uint8_t* bytes, uint32_t length);
void write_com_status_at(const std::string& key_path, uint32_t value);
// 1 = copied (at most *capacity bytes; with no destination the value's size is
// stored in *capacity); 0 = no Status value (*capacity set to 0); -1 = printer
// key not found or not openable.
int ReadStoredStatus(const char* local_name, const char* network_name, uint8_t* destination, uint32_t* capacity);
// Silently does nothing when the printer has no key.
void WriteComStatus(const char* local_name, const char* network_name, uint32_t value);
// The DWORD, 2 when it or the printer key is missing.
int32_t ReadComStatus(const char* local_name, const char* network_name);
