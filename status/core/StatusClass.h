// Classification of a status code into a status category and a notify item,
// and the per-printer notification flags of a notify item.
#pragma once

#include <cstdint>
#include <string>

#include "core/StatusCode.h"
#include "core/StatusTable.h"

// The category and notify item of a status code, from its row of the
// status table (StatusTable.h, which also names the categories).
void ClassifyStatus(int status_code, int32_t* category, int32_t* notify_item);

// Fills the sound flag and the item flag of a notify item from the printer
// key (local name, else network name) and the profile file of the section.
// Returns how many of the two flags were found nowhere (0, 1 or 2).
int ReadNotifyFlags(const char* local_name, const char* network_name, int notify_item, int32_t* sound_flag,
                    int32_t* item_flag, const char* profile_section);
// The same for a printer key already looked up (null: the printer has none).
int read_notify_flags_at(
    const std::string* key_path, int notify_item, int32_t* sound_flag, int32_t* item_flag, const char* profile_section);
