// The exported entry points that open the status window: PrStartWCH_S in the
// compact form, PrStartWCH_D in the full form.
#include "exports/StatusExports.h"
#include "window/StatusWindow.h"

VLSTAT_EXPORT int32_t PrStartWCH_S(const char* local_name, const char* network_name, const char* model_name,
    const char* profile_path, const char* resource_library)
{
    return start_status_window(1, local_name, network_name, model_name, profile_path, resource_library);
}

VLSTAT_EXPORT int32_t PrStartWCH_D(const char* local_name, const char* network_name, const char* model_name,
    const char* profile_path, const char* resource_library)
{
    return start_status_window(0, local_name, network_name, model_name, profile_path, resource_library);
}
