// Seeding a newly monitored printer's key from the model's profile file.
#pragma once

// 0 = all written; 1 = printer key could not be opened; 3 = Notify existed
// already or could not be created; 4 = profile lacks ITEMNUM; 5 = fewer
// ITEM%03d entries than ITEMNUM says.
int write_reg_defaults(const char* profile_path, const char* section, const char* key_path);
