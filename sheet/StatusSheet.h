// VLSHEET1: prints the printer status sheet from a status sheet data file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vl/afx.h"

// The application: all the work happens in InitInstance, which then reports
// failure so that the program ends without a message loop. The exit code is
// 0 when the sheet was printed, 1 when it was not (with one line on standard
// error saying why) and 2 for an empty command line.
class StatusSheetApp : public vl::afx::App {
public:
    BOOL InitInstance() override;

    static const char kUsage[];
    static constexpr int kExitFailed = 1;

private:
    // Says why no sheet was printed and sets the exit code; returns FALSE.
    BOOL fail(const std::string& why);
};

namespace sheet {

constexpr size_t kHeaderSize = 524;
constexpr size_t kPathBufferSize = 240;

// One item of the data file.
struct Item {
    int32_t id = 0;
    uint32_t value = 0; // ids 0 and greater
    std::string text;   // negative ids: at most 259 bytes, up to the first zero
};

// The data file taken apart. Nothing when the file is shorter than its header
// or an item runs past the end of the file.
struct DataFile {
    std::string driver_data_file;
    std::string printer;
    std::vector<Item> items;
    std::vector<uint8_t> private_settings; // the bytes after the last item
};
std::optional<DataFile> parse_data_file(const uint8_t* data, size_t size);

// "IA" + d7 d8 d4 + hex(d5 d6); nothing for a value of fewer than 8 digits.
std::optional<std::string> date_code(uint32_t value);

// The program's own string for id, or null.
const char* program_string(uint32_t id);

// The Japanese paper name of a printer paper code, read from the model
// resource module that the driver data file names; "不明" for a code the
// table does not list; nothing when the module or its table is missing.
std::optional<std::string> paper_name(const std::string& driver_data_file, uint32_t code);

// The forced device fields and the private settings laid over a settings
// block of size bytes: min(stored, size - public size) bytes are copied.
void prepare_device_settings(uint8_t* settings, size_t size, const std::vector<uint8_t>& private_settings);

} // namespace sheet
