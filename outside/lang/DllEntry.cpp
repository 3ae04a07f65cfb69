// The language libraries hold only resources; their entry routine accepts
// every load and release.
#include "vl/module.h"

VL_API BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
