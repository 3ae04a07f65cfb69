// The export table of VLTAGDAT.DLL: the operations live in the tag store
// library linked whole into this module.
#include "TagStore.h"

// Referencing the exports keeps the linker from dropping the archive members.
extern "C" {
void* vltagdat_exports[] = {
    reinterpret_cast<void*>(&VLTAGGetSubID), reinterpret_cast<void*>(&VLTAGGetSubName),
    reinterpret_cast<void*>(&VLTAGGetSubstance), reinterpret_cast<void*>(&VLTAGSubChange),
    reinterpret_cast<void*>(&VLTAGSubDelete), reinterpret_cast<void*>(&VLTAGSubInsert),
    reinterpret_cast<void*>(&VLTAGGetIDFromName), reinterpret_cast<void*>(&VLTAGOpenTag),
    reinterpret_cast<void*>(&VLTAGCloseTag), reinterpret_cast<void*>(&VLTAGGetVersion),
    reinterpret_cast<void*>(&VLTAGSetVersion), reinterpret_cast<void*>(&VLTAGMergeDat),
    reinterpret_cast<void*>(&DllEntryPoint),
};
}
