// The status sheet pass: data file, printer set-up, template, items, clean-up.
#include "StatusSheet.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ModuleDirectory.h"
#include "vl/bytes.h"
#include "vl/core.h"
#include "vl/emf.h"
#include "vl/files.h"
#include "vl/memory.h"
#include "vl/module.h"
#include "vl/owned.h"
#include "vl/print.h"
#include "vl/resource.h"
#include "vl/spool.h"
#include "vl/usage.h"
#include "vl/window.h"

namespace sheet {

namespace {

// How item_text turns an item's numeric value into the text to draw. Items with a negative id
// never reach this choice, because they carry their own text.
enum class Kind { ProgramString, PaperName, Number, DateCode, Text };

// Ties an item id to the place of its first text and the way its value is worded. print_sheet
// works on a copy of the rows, since x moves right with each text drawn; prefix and suffix matter
// for Number rows only.
struct Row {
    int32_t id;
    int x;
    int y;
    Kind kind;
    const char* prefix;
    const char* suffix;
};

// Device units at 300 dpi from the top left of the printable area.
const Row kItemTable[] = {
    { 0x200, 1320, 489, Kind::ProgramString, "", "" },
    { 0x300, 1320, 554, Kind::PaperName, "", "" },
    { 0x400, 1320, 619, Kind::Number, "", "%" },
    { 0x500, 1320, 684, Kind::Number, "", "%" },
    { 0x600, 1320, 749, Kind::Number, "", "枚" },
    { 0x700, 1320, 814, Kind::Number, "", "MB" },
    { 0x100, 1320, 879, Kind::ProgramString, "", "" },
    { 0x800, 1320, 944, Kind::ProgramString, "", "" },
    { 0x900, 100, 2858, Kind::DateCode, "", "" },
    { -1, 300, 2858, Kind::Text, "", "" },
};

// The id here is an item's value, not the item's own id: item 0x200 with the value 514 draws "5分".
struct ProgramString {
    uint32_t id;
    const char* text;
};
// The ids follow the items that use them: 257 to 259 are 0x101 to 0x103 for item 0x100, 513 to 517
// are 0x201 to 0x205 for item 0x200, and 2049 and 2050 belong to 0x800. The lookup does not check
// that a value belongs to its item.
const ProgramString kStrings[] = {
    { 257, "ECP" }, { 258, "ニブル" }, { 259, "USB" }, { 513, "OFF" }, { 514, "5分" }, { 515, "15分" },
    { 516, "30分" }, { 517, "60分" }, { 2049, "用紙トレイ" }, { 2050, "カセット" },
};
const char kUnknownPaper[] = "不明";

constexpr WORD kPaperTableType = 513;
constexpr WORD kPaperTableName = 1025;
constexpr WORD kWideSettingsType = 523;
constexpr DWORD kWideSettingsMinimum = 1633;
// Within a record, paper_name reads a 16-bit string number at offset 4 and the paper code as
// decimal text at offset 24. The text takes ten bytes, so it ends exactly at the record's end.
constexpr size_t kPaperRecordSize = 34;
// The record count fills the first four bytes of this header; records start at offset 6.
constexpr size_t kPaperTableHeader = 6;

// A copy of a resource of the module in a zero-filled block of its size.
std::vector<uint8_t> load_module_resource(HMODULE module, WORD type, WORD name)
{
    // FindResourceA takes the name before the type, the reverse of this function's own parameters.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(name), MAKEINTRESOURCEA(type));
    if (!found)
        return {};
    DWORD size = SizeofResource(module, found);
    if (size == 0 || (type == kWideSettingsType && size < kWideSettingsMinimum))
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    std::vector<uint8_t> copy;
    if (bytes) {
        // The locked bytes belong to the module, so they are copied to let the result outlive both
        // the resource and the module.
        copy.assign(size, 0);
        std::memcpy(copy.data(), bytes, size);
    }
    if (loaded)
        FreeResource(loaded);
    return copy;
}

} // namespace

// Layout: driver data file path at 0, printer name at 260, item count at 520, items from 524, and
// whatever is left is the private settings. The offset `at` never passes size, which keeps each
// `size - at` below from wrapping.
std::optional<DataFile> parse_data_file(const uint8_t* data, size_t size)
{
    if (!data || size < kHeaderSize)
        return std::nullopt;
    DataFile out;
    // Each name field is 260 bytes. Stopping at 259 keeps a field without a zero from running into
    // the next one and lets the name fit a 260-byte buffer with its terminator.
    out.driver_data_file.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), 259));
    out.printer.assign(reinterpret_cast<const char*>(data + 260), strnlen(reinterpret_cast<const char*>(data + 260), 259));
    // The count is only a claim by the file. No memory is reserved from it, and the loop gives up
    // at the first item that does not fit.
    uint32_t count = vl::le32(data + 520);
    size_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 8)
            return std::nullopt;
        Item item;
        item.id = int32_t(vl::le32(data + at));
        // For ids of 0 and above this word is the value itself; for negative ids it is the number
        // of text bytes that follow.
        uint32_t second = vl::le32(data + at + 4);
        at += 8;
        if (item.id >= 0) {
            item.value = second;
        } else {
            // The length is compared with the bytes left rather than added to `at`, so a huge
            // length such as 0x7FFFFFF0 cannot overflow the check.
            if (second > size - at)
                return std::nullopt;
            // At most n - 1 characters, at most 259, up to the first zero.
            size_t limit = second ? std::min<size_t>(second - 1, 259) : 0;
            const char* text = reinterpret_cast<const char*>(data + at);
            item.text.assign(text, strnlen(text, limit));
            // Moves past the stored length, not the kept text, or the next item would be read from
            // the middle of this one. A 301-byte text keeps 259 characters but still advances by
            // 301.
            at += second;
        }
        out.items.push_back(std::move(item));
    }
    // Empty when the items end the file; prepare_device_settings then leaves the printer's own
    // private part as it is.
    out.private_settings.assign(data + at, data + size);
    return out;
}

// Picks decimal digits by position. For 20001231 the digits 31, then the fourth digit 0, then 12
// as hex C give "IA310C"; digits after the eighth are ignored.
std::optional<std::string> date_code(uint32_t value)
{
    char digits[16] = {};
    int n = std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
    // With fewer than eight digits some of the positions read below would be terminators, so
    // print_sheet gets nothing and skips the item.
    if (n < 8)
        return std::nullopt;
    // Not limited to 12: 4294967295 gives 96, printed as 60. At most 99, or hex 63, so the result
    // still fits the 16-byte buffer.
    unsigned month = unsigned(digits[4] - '0') * 10 + unsigned(digits[5] - '0');
    char out[16];
    std::snprintf(out, sizeof out, "IA%c%c%c%X", digits[6], digits[7], digits[3], month);
    return std::string(out);
}

// The pointer is to static text, so callers never free it. Null makes print_sheet skip the item.
const char* program_string(uint32_t id)
{
    for (const ProgramString& s : kStrings)
        if (s.id == id)
            return s.text;
    return nullptr;
}

// Goes from the driver data file to the module it names, then to the paper table in that module,
// and finally to a string of the same module. A failed step before the search yields nothing,
// while a search without a match yields the unknown-paper text.
std::optional<std::string> paper_name(const std::string& driver_data_file, uint32_t code)
{
    // VLGetModuleName may write up to MAX_PATH bytes, so the buffer must not be smaller than 260.
    char module_path[260] = {};
    if (!VLGetModuleName(ModuleTable::StatusSheet, nullptr, 1, module_path, driver_data_file.c_str()))
        return std::nullopt;
    // Stays loaded until the function returns, because LoadStringA below still reads from it.
    vl::OwnedLibrary module(LoadLibraryA(module_path));
    if (!module)
        return std::nullopt;
    std::vector<uint8_t> table = load_module_resource(module.get(), kPaperTableType, kPaperTableName);
    if (table.size() < kPaperTableHeader)
        return std::nullopt;
    // Only the records that lie inside the table are read.
    uint32_t count = vl::le32(table.data());
    // Whole records that fit after the header. A table of 108 bytes holds (108 - 6) / 34 = 3,
    // whatever its count says.
    uint32_t fits = uint32_t((table.size() - kPaperTableHeader) / kPaperRecordSize);
    uint32_t records = std::min(count, fits);
    // The last record that the count covers is never compared. With a count of 3 and 3 records
    // present, 2 are compared; with a count of 5 and only 3 present, all 3 are.
    uint32_t compared = count == 0 ? 0 : std::min(count - 1, records);
    std::optional<std::string> name = std::string(kUnknownPaper);
    for (uint32_t i = 0; i < compared; ++i) {
        const uint8_t* record = table.data() + kPaperTableHeader + size_t(i) * kPaperRecordSize;
        // The code may fill all ten bytes without a zero; the eleventh byte stays zero so that
        // strtol stops.
        char text[11] = {};
        std::memcpy(text, record + 24, 10);
        // Compared as numbers, so a record with "00" matches code 0. Both sides are 32-bit signed,
        // which makes the code 0xFFFFFFFF equal to a record of -1.
        if (int32_t(std::strtol(text, nullptr, 10)) != int32_t(code))
            continue;
        char buffer[260] = {};
        if (LoadStringA(module.get(), UINT(vl::le16(record + 4)) + 10000, buffer, sizeof buffer) > 0)
            name = std::string(buffer);
        else
            name = std::nullopt; // the name string is missing: nothing to draw
        // The first match decides, even when its name string is missing.
        break;
    }
    return name;
}

// The block must start with a DEVMODEA whose dmSize is already filled in, since the private part
// begins there, and must be large enough for the fields set below. With 200 bytes and a dmSize of
// 156, at most 44 stored bytes are copied.
void prepare_device_settings(uint8_t* settings, size_t size, const std::vector<uint8_t>& private_settings)
{
    auto* dm = reinterpret_cast<DEVMODEA*>(settings);
    size_t public_size = dm->dmSize;
    // Without the second test, `size - public_size` would wrap when dmSize reaches past the block.
    if (!private_settings.empty() && public_size < size)
        std::memcpy(settings + public_size, private_settings.data(),
            std::min(private_settings.size(), size - public_size));
    // Set after the copy, so the stored bytes cannot replace the forced values.
    dm->dmOrientation = DMORIENT_PORTRAIT;
    dm->dmCopies = 1;
    dm->dmPrintQuality = 300;
    dm->dmYResolution = 300;
    // The bits are added to those present, so settings such as the paper size stay marked as
    // valid. A driver takes notice of a field only when its bit is set.
    dm->dmFields |= DM_ORIENTATION | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION;
}

namespace {

// The smallest settings block the forced fields fit in.
constexpr LONG kSettingsMinimum = offsetof(DEVMODEA, dmTTOption);

// The data file: opened once, closed and removed when the pass ends, on
// every path, as the driver expects of its temporary file.
class DataFileHandle {
public:
    DataFileHandle() = default;
    // A copy would hold the same path, and its destructor would delete the file a second time.
    DataFileHandle(const DataFileHandle&) = delete;
    DataFileHandle& operator=(const DataFileHandle&) = delete;
    ~DataFileHandle()
    {
        if (m_file) {
            // The handle is closed first: the file was opened without delete sharing, so
            // DeleteFileA would fail while it is open.
            m_file.reset();
            DeleteFileA(m_path);
        }
    }
    // False when the file cannot be opened (it is then not removed either).
    bool open(const std::string& path)
    {
        // The path and its terminator must fit m_path. InitInstance ensures this by refusing lines
        // of kPathBufferSize characters or more.
        std::memcpy(m_path, path.c_str(), path.size() + 1);
        // OPEN_ALWAYS creates a missing file, so a wrong file name in an existing folder shows up
        // as an empty data file and the new file is removed again.
        m_file.reset(CreateFileA(m_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        return bool(m_file);
    }
    HANDLE get() const { return m_file.get(); }

private:
    char m_path[sheet::kPathBufferSize] = {};
    vl::OwnedHandle m_file;
};

// What one pass holds, released in the reverse order of the members: the
// drawing context before the printer it draws on.
struct Pass {
    vl::OwnedLocal settings_out;
    vl::OwnedLocal settings_in;
    // Declared before the printer and the drawing context, so the file is removed after both are
    // released.
    DataFileHandle file;
    vl::OwnedMetafile metafile;
    vl::OwnedPrinter printer;
    // The strings of PRINTER_INFO_2A point into this same block, so it must stay unchanged while
    // they are in use; print_sheet still reads the port name from it.
    std::vector<uint8_t> printer_info;
    vl::OwnedDc dc;
};

// Reports nothing itself: on each early return pass.dc stays null, which print_sheet treats as a
// document that cannot start.
void set_up_printer(Pass& pass, const sheet::DataFile& data)
{
    DWORD needed = 0;
    // The first call has no buffer and serves only to learn the size.
    GetPrinterA(pass.printer.get(), 2, nullptr, 0, &needed);
    if (needed == 0)
        return;
    pass.printer_info.assign(needed, 0);
    if (!GetPrinterA(pass.printer.get(), 2, pass.printer_info.data(), needed, &needed)) {
        pass.printer_info.clear();
        return;
    }
    auto* info = reinterpret_cast<PRINTER_INFO_2A*>(pass.printer_info.data());
    LPSTR name = const_cast<LPSTR>(data.printer.c_str());
    // Mode 0 asks for the size of the settings block including the driver's private part. An error
    // is negative, so the minimum test below catches it too.
    LONG size = DocumentPropertiesA(nullptr, pass.printer.get(), name, nullptr, nullptr, 0);
    if (size < kSettingsMinimum)
        return;
    // LPTR gives fixed, zeroed memory, so the addresses from LocalLock stay good without an
    // unlock.
    pass.settings_in.reset(LocalAlloc(LPTR, SIZE_T(size)));
    pass.settings_out.reset(LocalAlloc(LPTR, SIZE_T(size)));
    if (!pass.settings_in || !pass.settings_out)
        return;
    auto* in = static_cast<DEVMODEA*>(LocalLock(pass.settings_in.get()));
    auto* out = static_cast<DEVMODEA*>(LocalLock(pass.settings_out.get()));
    // Must come before prepare_device_settings, which needs the dmSize and private bytes that this
    // call fills in.
    DocumentPropertiesA(nullptr, pass.printer.get(), name, in, nullptr, DM_OUT_BUFFER);
    sheet::prepare_device_settings(reinterpret_cast<uint8_t*>(in), size_t(size), data.private_settings);
    // The driver merges the changed settings with its own and writes the result to `out`, the
    // block the drawing context is created from.
    DocumentPropertiesA(nullptr, pass.printer.get(), name, out, in, DM_IN_BUFFER | DM_OUT_BUFFER);
    pass.dc.reset(CreateDCA(info->pDriverName, info->pPrinterName, info->pPortName, out));
}

// The template beside the program: its path with the last three characters
// replaced by "EMF".
void open_template(Pass& pass, HINSTANCE instance, RECT& frame)
{
    char own[260] = {};
    DWORD length = GetModuleFileNameA(instance, own, sizeof own);
    // A length equal to the buffer size means the path was cut off, and a path under three
    // characters has no ending to replace.
    if (length < 3 || length >= sizeof own)
        return;
    std::memcpy(own + length - 3, "EMF", 3);
    // A missing template is no failure: the items are then printed without it.
    pass.metafile.reset(GetEnhMetaFileA(own));
    if (!pass.metafile)
        return;
    ENHMETAHEADER header {};
    if (!GetEnhMetaFileHeader(pass.metafile.get(), sizeof header, &header)) {
        pass.metafile.reset();
        return;
    }
    // rclFrame is in hundredths of a millimetre. An A4 width of 21000 becomes 21000 * 300 / 2540 =
    // 2480 device units; the 64-bit product keeps large frames from overflowing.
    frame.left = LONG(int64_t(header.rclFrame.left) * 300 / 2540);
    frame.top = LONG(int64_t(header.rclFrame.top) * 300 / 2540);
    frame.right = LONG(int64_t(header.rclFrame.right) * 300 / 2540);
    frame.bottom = LONG(int64_t(header.rclFrame.bottom) * 300 / 2540);
}

// Nothing means the item is skipped without moving its row's x, whereas an empty string counts as
// drawn and moves it by the gap.
std::optional<std::string> item_text(const DataFile& data, const Item& item, const Row& row)
{
    if (item.id < 0)
        return item.text;
    switch (row.kind) {
    case Kind::Number: {
        char text[64];
        std::snprintf(text, sizeof text, "%s%lu%s", row.prefix, static_cast<unsigned long>(item.value), row.suffix);
        std::string out = text;
        // 12 gives "12MB" and 13 gives "13MB(Max)". The comparison is signed, so values from
        // 0x80000000 up get no mark.
        if (item.id == 0x700 && int32_t(item.value) > 12)
            out += "(Max)";
        return out;
    }
    case Kind::ProgramString:
        if (const char* s = sheet::program_string(item.value))
            return std::string(s);
        return std::nullopt;
    case Kind::PaperName:
        return sheet::paper_name(data.driver_data_file, item.value);
    case Kind::DateCode:
        return sheet::date_code(item.value);
    case Kind::Text:
        return item.text;
    }
    return std::nullopt;
}

// True when the page went to the printer: the document started and ended.
bool print_sheet(Pass& pass, const sheet::DataFile& data, HINSTANCE instance)
{
    RECT frame {};
    open_template(pass, instance, frame);

    const auto* info = pass.printer_info.empty() ? nullptr
                                                 : reinterpret_cast<const PRINTER_INFO_2A*>(pass.printer_info.data());
    DOCINFOA doc {};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = "STATUS SHEET";
    doc.lpszOutput = info ? info->pPortName : nullptr;
    HDC dc = pass.dc.get();
    // A missing drawing context and a refused document end here alike, with the same message box.
    if (!dc || StartDocA(dc, &doc) <= 0) {
        MessageBoxA(nullptr, "StartDoc() Error Return\n", "Error", MB_OK);
        return false;
    }
    StartPage(dc);
    // Played before the items so that their texts lie on top of the template.
    if (pass.metafile)
        PlayEnhMetaFile(dc, pass.metafile.get(), &frame);
    vl::afx::GdiObject font(CreateFontA(38, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "ＭＳ ゴシック"));
    // Kept so that the font can be taken out of the context before it is deleted.
    HGDIOBJ previous = font ? SelectObject(dc, font.get()) : nullptr;

    // The x positions grow as items are drawn; each pass starts from the table.
    std::vector<Row> rows(std::begin(kItemTable), std::end(kItemTable));
    // Items are drawn in file order, and an id that occurs again continues to the right on its own
    // row.
    for (const sheet::Item& item : data.items) {
        Row* row = nullptr;
        for (Row& r : rows)
            if (r.id == item.id) {
                row = &r;
                break;
            }
        if (!row)
            continue;
        std::optional<std::string> text = item_text(data, item, *row);
        if (!text)
            continue;
        TextOutA(dc, row->x, row->y, text->c_str(), int(text->size()));
        SIZE extent {};
        GetTextExtentPoint32A(dc, text->c_str(), int(text->size()), &extent);
        // The next text of this row starts 30 units after the end of this one.
        row->x += extent.cx + 30;
    }

    if (previous)
        SelectObject(dc, previous);
    font.reset();
    EndPage(dc);
    return EndDoc(dc) > 0;
}

// What a failed open of the data file says about the path.
std::string open_failure(DWORD error)
{
    switch (error) {
    case ERROR_PATH_NOT_FOUND:
        return "its folder does not exist";
    case ERROR_ACCESS_DENIED:
        return "access denied (a folder, or a file that cannot be read)";
    case ERROR_SHARING_VIOLATION:
        return "another program holds it open for writing";
    default:
        return "error " + std::to_string(error);
    }
}

} // namespace
} // namespace sheet

const char StatusSheetApp::kUsage[] =
    "usage: VLSHEET1.EXE DATAFILE\n"
    "  Prints the printer status sheet from DATAFILE, a status sheet data file as\n"
    "  the driver writes it (vlsheetdata writes one), on the printer it names.\n"
    "  DATAFILE is the driver's temporary file: once opened it is removed, whether\n"
    "  the sheet printed or not. A run that printed no sheet exits with 1 and one\n"
    "  line on standard error that says why.\n";

// Returns FALSE so that InitInstance can end with `return fail(...)`. The message holds CP932
// paths and printer names, which are converted to UTF-8 for standard error.
BOOL StatusSheetApp::fail(const std::string& why)
{
    std::fprintf(stderr, "VLSHEET1.EXE: %s\n", vl::cp932_to_utf8(why).c_str());
    m_exit_code = kExitFailed;
    return FALSE;
}

// Each path returns FALSE, the successful one too, so the outcome is told by the exit code alone.
// The checks run from cheap to costly, and nothing reaches the printer until the whole data file
// has been parsed.
BOOL StatusSheetApp::InitInstance()
{
    const std::string& line = command_line();
    if (line == "-h" || line == "--help") {
        m_exit_code = vl::show_usage(kUsage);
        return FALSE;
    }
    if (line.empty()) {
        m_exit_code = vl::usage_error(kUsage);
        return FALSE;
    }
    // Checked before the file is opened, so a file with too long a path is left in place. 239
    // characters and the terminator fill the buffer exactly.
    if (line.size() >= sheet::kPathBufferSize)
        return fail("the data file's path has " + std::to_string(line.size()) + " characters; at most "
            + std::to_string(sheet::kPathBufferSize - 1) + " fit");
    sheet::Pass pass;
    if (!pass.file.open(line))
        return fail("cannot open the data file " + line + ": " + sheet::open_failure(GetLastError()));

    // From here on the data file is removed when the pass ends, on every path.
    DWORD size = GetFileSize(pass.file.get(), nullptr);
    if (size == INVALID_FILE_SIZE)
        return fail("cannot read the data file " + line);
    // parse_data_file would refuse this as well, but testing it here gives a message of its own
    // and leaves overrunning items as the one cause of a later parse failure.
    if (size < sheet::kHeaderSize)
        return fail(line + " is no status sheet data file: " + std::to_string(size) + " bytes, shorter than its "
            + std::to_string(sheet::kHeaderSize) + "-byte header");
    std::vector<uint8_t> block;
    // The size comes from the file and can be close to 4 GB, so a failed allocation is reported
    // like other failures.
    try {
        block.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return fail("no memory for the data file's " + std::to_string(size) + " bytes");
    }
    DWORD read = 0;
    // A short read counts as a failure, because the rest of the block would be zeros that parse as
    // real data.
    if (!ReadFile(pass.file.get(), block.data(), size, &read, nullptr) || read != size)
        return fail("cannot read the data file " + line);
    std::optional<sheet::DataFile> data = sheet::parse_data_file(block.data(), block.size());
    if (!data)
        return fail(line + " is no status sheet data file: its items run past its end");

    if (!OpenPrinterA(const_cast<LPSTR>(data->printer.c_str()), pass.printer.out(), nullptr))
        return fail("no printer named \"" + data->printer + "\"");
    sheet::set_up_printer(pass, *data);
    if (!sheet::print_sheet(pass, *data, instance()))
        return fail("the printer \"" + data->printer + "\" did not take the sheet");
    return FALSE;
}
