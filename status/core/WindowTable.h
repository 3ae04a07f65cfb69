// The shared monitor window table: records in named shared memory that hold,
// per monitored printer, the window handles of the monitor's windows. The
// framework owns the table; the status window attaches its handle to it.
#pragma once

#include "vl/types.h"
#include "vl/window_table.h"

namespace window_table = vl::window_table;

// Stores window in the slot of the given kind in the printer's record (the
// local name when it is non-empty, else the network name). Returns 0 when the
// record was found (kinds above 3 store nothing), -2 when the table ends
// without it, -1 when the table does not exist or cannot be mapped, 1 when 500
// records were examined without finding it or the end.
int AttachWindow(const char* local_name, const char* network_name, HWND window, int kind);
