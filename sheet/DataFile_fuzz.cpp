// Fuzz target: arbitrary bytes taken apart as a status sheet data file.
#include <cstddef>
#include <cstdint>

#include "StatusSheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<sheet::DataFile> parsed = sheet::parse_data_file(data, size);
    if (parsed) {
        for (const sheet::Item& item : parsed->items)
            if (item.id == 0x900)
                sheet::date_code(item.value);
        std::vector<uint8_t> settings(200, 0);
        settings[36] = 156;
        sheet::prepare_device_settings(settings.data(), settings.size(), parsed->private_settings);
    }
    return 0;
}
