// The driver module directory: key tables and the lookup through the driver
// data file.
#include "ModuleDirectory.h"

#include <cstring>
#include <vector>

#include "ByteString.h"
#include "vl/core.h"
#include "vl/profile.h"
#include "vl/spool.h"

// Turns a kind number into the full path of a driver file. The number selects a key from one of
// two constant tables, the key is read from this section of the driver's data file, and the value
// found is appended to that file's folder. VLGetModuleName takes the data file's path from its
// caller or asks the spooler for it; both routes end in lookup_from_path. The output buffer is
// written only after every check has passed, and no state is kept between calls.
const char szSectionName[] = "User Mode Printer Driver Information";

namespace {

// One table row. Kinds must be unique within a table, because the search stops at the first match.
struct KindKey {
    uint16_t kind;
    const char* key;
};

// The keys named in this block occur in both tables, under the same kind number in each.
const char szUIModule[] = "UserIFModule";
const char szOutputModule[] = "OutputModule";
const char szForm3Module[] = "Form3Module";
const char szHelpFile[] = "HelpFile";
const char szHelpFileEnglish[] = "HelpFileS";
const char szMessageModule[] = "DispMsgModule";
const char szUMDModule[] = "UMDModule";
const char szManualDat[] = "ManualSetData";
const char szStampDat[] = "StampMarkData";
const char szMNLFile[] = "MNLFile";
const char szWCHFile[] = "WCHFile";
const char szTagDatFile[] = "TagData";
const char szVLWSRUN[] = "VLWSRUN";
const char szVLWSENV[] = "VLWSENV";
const char szVLWWCHS[] = "VLWWCHS";
const char szVLWSRCV[] = "VLWSRCV";
const char szFreePaperDat[] = "FreePaperData";
const char szFRPFile[] = "FRPFile";
const char szUI_HighEndModule[] = "UserIFModuleHighEnd";
const char szStampResourceModule[] = "StampResourceModule";
const char szStampDll[] = "StampMarkDll";

// The numbering has gaps: 3, 23 and 84, for example, have no row here and so no key.
const KindKey kSheetTable[] = {
    { 1, "SplResourceModule" }, { 2, szUIModule }, { 6, "CompressModule" }, { 7, szOutputModule },
    { 10, "OutputModule95" }, { 11, "KtxGenModule" }, { 12, "PtnGenModule" }, { 13, "NameDBModuleP" },
    { 14, "NameDBModuleI" }, { 16, "DrvPageModule" }, { 17, "PrnPageModule" }, { 19, "CMTableData" },
    { 20, "ColorTransModule" }, { 21, "PrnMonoModule" }, { 22, "DrvMonoModule" }, { 24, szForm3Module },
    { 25, szHelpFile }, { 26, szHelpFileEnglish }, { 27, "IMMDModule" }, { 28, "JobConModule" },
    { 29, "CfgFileI" }, { 30, "DatFileI" }, { 31, "UcfFileI" }, { 32, "WatFileI" }, { 33, "ReplayModuleI" },
    { 34, "OutputModuleI" }, { 35, "UIModuleI" }, { 36, "UIRESModuleI" }, { 37, "UIRES2ModuleI" },
    { 38, "UtilModuleI" }, { 39, szMessageModule }, { 40, "PrnInfoModuleI" }, { 41, "PrnInfo2ModuleI" },
    { 42, "PrnModelIDI" }, { 43, szUMDModule }, { 44, "LangIDI" }, { 45, "WCHModuleI" }, { 46, "WCH2ModuleI" },
    { 47, "ModelNameI" }, { 48, "ICMCheckSumI" }, { 49, "ProgressMeterI" }, { 50, "ExeNameI" },
    { 51, szManualDat }, { 52, szStampDat }, { 53, szMNLFile }, { 54, szWCHFile }, { 55, szTagDatFile },
    { 56, "RAWHandlerModule" }, { 57, "PrePrnI" }, { 58, "PreviewUII" }, { 59, "PrePrnJobConI" },
    { 60, "PrePrnUMRI" }, { 61, "PrePrnIMMDI" }, { 62, "PrePrnOutputI" }, { 65, "MWModule" },
    { 66, "HalftoneEngineModule" }, { 67, "OutPutResource" }, { 68, "WaterMarkDialog" },
    { 69, "InkDispControl" }, { 70, "OutPutResouceNum" }, { 71, "PreviewUI2I" }, { 72, "InfFileNameI" },
    { 73, "WCH3ModuleI" }, { 74, szVLWSRUN }, { 75, szVLWSENV }, { 76, szVLWWCHS }, { 77, szVLWSRCV },
    { 79, "UMDModule95" }, { 80, szFreePaperDat }, { 81, szFRPFile }, { 82, szUI_HighEndModule },
    { 85, szStampResourceModule }, { 86, szStampDll },
};
// Stops the build when a row is lost or added unnoticed; change the count together with the table.
static_assert(sizeof kSheetTable / sizeof kSheetTable[0] == 73);

const char szResourceModule[] = "ResourceModule";
const char szUIResourceModule[] = "UIResourceModule";
const char szTagFileModule[] = "TagFileModule";
const char szStatusPrintModule[] = "StatusPrintModule";
const char szUIResourceModuleH[] = "UIResourceModuleHighend";
// Kinds 23, 63 and 84 exist only in this table, and a shared number can mean another key, so a
// kind is meaningful only together with its table.
const KindKey kTagTable[] = {
    { 1, szResourceModule }, { 2, szUIModule }, { 7, szOutputModule }, { 22, szUIResourceModule },
    { 23, szTagFileModule }, { 24, szForm3Module }, { 25, szHelpFile }, { 26, szHelpFileEnglish },
    { 39, szMessageModule }, { 43, szUMDModule }, { 51, szManualDat }, { 52, szStampDat }, { 53, szMNLFile },
    { 54, szWCHFile }, { 55, szTagDatFile }, { 63, szStatusPrintModule }, { 74, szVLWSRUN }, { 75, szVLWSENV },
    { 76, szVLWWCHS }, { 77, szVLWSRCV }, { 80, szFreePaperDat }, { 81, szFRPFile }, { 82, szUI_HighEndModule },
    { 84, szUIResourceModuleH }, { 85, szStampResourceModule }, { 86, szStampDll },
};
static_assert(sizeof kTagTable / sizeof kTagTable[0] == 26);

// The lookup from a data file path. The data file's folder is everything up
// to its last separator ("\" or "/", stepping over double-byte characters).
int32_t lookup_from_path(ModuleTable table, uint32_t kind, char* output, const char* dataFilePath)
{
    const char* key = ModuleDirectoryKey(table, kind);
    if (!key || !dataFilePath)
        return 0;
    char value[260] = {};
    // "Error" doubles as the default, so an absent key and a key set to that word are both refused
    // by the exact, case-sensitive comparison below.
    GetPrivateProfileStringA(szSectionName, key, "Error", value, sizeof value, dataFilePath);
    if (VLStrcmp(value, "Error") == 0)
        return 0;
    // Stays 0 for a path without a separator, and the result is then the value alone.
    size_t folder_end = 0; // bytes of the path kept, separator included
    size_t length = size_t(VLStrlen(dataFilePath));
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)dataFilePath[i];
        // The second byte of a double-byte character can be 0x5C, the code of a backslash, so both
        // bytes are skipped. A lead byte at the very end has no partner and is treated as a single
        // byte.
        if (vl::is_lead_byte(c) && i + 1 < length) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/')
            folder_end = i + 1;
    }
    // For "C:\drv\A.DAT" and the value "UI.DLL", folder_end is 7 and this is 6, so 14 bytes are
    // needed with the terminator.
    size_t value_length = size_t(VLStrlen(value));
    // Callers pass MAX_PATH buffers: a result that would not fit is refused
    // instead of running past the caller's buffer.
    if (folder_end + value_length + 1 > MAX_PATH)
        return 0;
    // The folder is copied without a terminator; VLStrcpy adds it after the value.
    std::memcpy(output, dataFilePath, folder_end);
    VLStrcpy(output + folder_end, value);
    return 1;
}

} // namespace

const char* ModuleDirectoryKey(ModuleTable table, uint32_t kind)
{
    // The high 16 bits are dropped, so 0x10002 looks up kind 2.
    uint16_t k = uint16_t(kind & 0xFFFF);
    // Generic because the two tables are arrays of different lengths and so of different types.
    auto find = [k](const auto& entries) -> const char* {
        for (const KindKey& entry : entries)
            if (entry.kind == k)
                return entry.key;
        return nullptr;
    };
    return table == ModuleTable::StatusSheet ? find(kSheetTable) : find(kTagTable);
}

int32_t VLGetModuleName(ModuleTable table, HANDLE printer, uint32_t kind, char* output, const char* dataFilePath)
{
    if (!output)
        return 0;
    // With a path given, the printer handle is not used at all.
    if (dataFilePath)
        return lookup_from_path(table, kind, output, dataFilePath);
    DWORD needed = 0;
    // Called with no buffer just to learn the size, so its failure is expected; a size still at 0
    // means there is nothing to fetch.
    GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed == 0)
        return 0;
    std::vector<BYTE> info;
    try {
        // Running out of memory becomes a return of 0 rather than an exception for the caller. The
        // buffer is zeroed and 16 bytes longer than the size given to the spooler.
        info.assign(needed + 16, 0);
    } catch (...) {
        return 0;
    }
    if (!GetPrinterDriverA(printer, nullptr, 2, info.data(), needed, &needed))
        return 0;
    auto* driver = reinterpret_cast<DRIVER_INFO_2A*>(info.data());
    if (!driver->pDataFile)
        return 0;
    // pDataFile points to text held with the structure in info, so it is copied before the buffer
    // is cleared.
    std::string dataFile(driver->pDataFile);
    info.clear();
    return lookup_from_path(table, kind, output, dataFile.c_str());
}
