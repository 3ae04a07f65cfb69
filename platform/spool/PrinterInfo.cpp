// What the spooler tells about a printer: GetPrinterA and GetPrinterDriverA
// (level 2, packed into the caller's buffer) and DocumentPropertiesA.
#include <cstddef>
#include <cstring>

#include "PrinterHandle.h"
#include "vl/bytes.h"

using vl::spool::PrinterObject;
using vl::spool::printer_from;

namespace {

// Lays out one answer: the fixed record first, then the device settings and
// the strings behind it. Run without a buffer it only counts the size, so the
// size query and the fetch share the same arithmetic.
class Packer {
public:
    // Space is handed out from behind the fixed record, which the caller fills in itself.
    Packer(BYTE* buffer, size_t fixed) : m_buffer(buffer), m_used(fixed) { }

    // The offset advances with or without a buffer, so both passes must ask for the same items in
    // the same order. An empty string still takes one byte for its terminator and yields a pointer
    // to it, not null.
    LPSTR string(const std::string& text)
    {
        LPSTR at = m_buffer ? reinterpret_cast<LPSTR>(m_buffer + m_used) : nullptr;
        if (at)
            std::memcpy(at, text.c_str(), text.size() + 1);
        m_used += text.size() + 1;
        return at;
    }

    // Empty settings take no space and yield null.
    LPDEVMODEA bytes(const std::vector<BYTE>& data)
    {
        if (data.empty())
            return nullptr;
        // Rounds the offset up to the structure's alignment: with an alignment of 4, 85 becomes
        // (85 + 3) & ~3 = 88. The padding is counted in the sizing pass too.
        m_used = (m_used + alignof(DEVMODEA) - 1) & ~(alignof(DEVMODEA) - 1);
        BYTE* at = m_buffer ? m_buffer + m_used : nullptr;
        if (at)
            std::memcpy(at, data.data(), data.size());
        m_used += data.size();
        return reinterpret_cast<LPDEVMODEA>(at);
    }

    size_t size() const { return m_used; }

private:
    // Null during the sizing pass; otherwise the caller's buffer, already found large enough by
    // fits().
    BYTE* m_buffer;
    size_t m_used;
};

// The printer's current settings: its registered ones, or the defaults when it has none.
// The printer's current settings: its registered ones, or the defaults when
// it has none or the stored ones do not hold together (their two sizes must
// add up to the value's length).
std::vector<BYTE> current_devmode(const vl::spool::PrinterConfig& config)
{
    const std::vector<BYTE>& dm = config.devmode;
    if (dm.size() >= offsetof(DEVMODEA, dmFields) + sizeof(DWORD)) {
        size_t public_size = vl::le16(dm.data() + offsetof(DEVMODEA, dmSize));
        size_t private_size = vl::le16(dm.data() + offsetof(DEVMODEA, dmDriverExtra));
        if (public_size >= offsetof(DEVMODEA, dmFields) + sizeof(DWORD) && public_size + private_size == dm.size())
            return dm;
    }
    return vl::default_devmode(config.name);
}

// Called once to measure and once to fill. The record is built in a local, so both passes run the
// same calls, and it is copied out only when there is a buffer. Fields not set here stay zero.
void pack_printer(Packer& p, PRINTER_INFO_2A* info, const vl::spool::PrinterConfig& config)
{
    PRINTER_INFO_2A out {};
    // Packed first, next to the fixed record, before strings of odd lengths disturb the alignment.
    out.pDevMode = p.bytes(current_devmode(config));
    out.pPrinterName = p.string(config.name);
    out.pShareName = p.string("");
    out.pPortName = p.string(config.port);
    out.pDriverName = p.string(config.driver);
    out.pComment = p.string("");
    out.pLocation = p.string("");
    out.pSepFile = p.string("");
    out.pPrintProcessor = p.string("WinPrint");
    out.pDatatype = p.string("RAW");
    out.pParameters = p.string("");
    out.Attributes = 0x40; // PRINTER_ATTRIBUTE_LOCAL
    out.Priority = 1;
    if (info)
        *info = out;
}

// Stores the required size in either case, so a caller can pass size 0, read `needed`, and call
// again with a large enough buffer.
bool fits(Packer& sizing, DWORD size, LPDWORD needed)
{
    *needed = DWORD(sizing.size());
    if (size < sizing.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

// The public fields of the device settings by their dmFields bit: what a
// DM_IN_BUFFER merge copies from the input.
struct FieldSpan {
    // The dmFields bit that says whether a structure's member is in use.
    DWORD bit;
    size_t offset;
    size_t size;
};
#define VL_FIELD(bit, member) { bit, offsetof(DEVMODEA, member), sizeof(DEVMODEA::member) }
// The merge in DocumentPropertiesA walks this table, so a public member without an entry here is
// never taken from the input.
constexpr FieldSpan kFields[] = {
    VL_FIELD(0x00000001, dmOrientation),      VL_FIELD(0x00000002, dmPaperSize),
    VL_FIELD(0x00000004, dmPaperLength),      VL_FIELD(0x00000008, dmPaperWidth),
    VL_FIELD(0x00000010, dmScale),            VL_FIELD(0x00000100, dmCopies),
    VL_FIELD(0x00000200, dmDefaultSource),    VL_FIELD(0x00000400, dmPrintQuality),
    VL_FIELD(0x00000800, dmColor),            VL_FIELD(0x00001000, dmDuplex),
    VL_FIELD(0x00002000, dmYResolution),      VL_FIELD(0x00004000, dmTTOption),
    VL_FIELD(0x00008000, dmCollate),          VL_FIELD(0x00010000, dmFormName),
    VL_FIELD(0x00020000, dmLogPixels),        VL_FIELD(0x00040000, dmBitsPerPel),
    VL_FIELD(0x00080000, dmPelsWidth),        VL_FIELD(0x00100000, dmPelsHeight),
    VL_FIELD(0x00200000, dmDisplayFlags),     VL_FIELD(0x00400000, dmDisplayFrequency),
    VL_FIELD(0x00800000, dmICMMethod),        VL_FIELD(0x01000000, dmICMIntent),
    VL_FIELD(0x02000000, dmMediaType),        VL_FIELD(0x04000000, dmDitherType),
    VL_FIELD(0x08000000, dmPanningWidth),     VL_FIELD(0x10000000, dmPanningHeight),
};
#undef VL_FIELD

} // namespace

VL_API BOOL WINAPI GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    auto object = printer_from(printer);
    if (!object)
        return FALSE;
    if (level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // A null buffer is allowed only with size 0, the size query. `needed` is required because
    // fits() writes through it.
    if (!needed || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Packer sizing(nullptr, sizeof(PRINTER_INFO_2A));
    pack_printer(sizing, nullptr, object->config());
    if (!fits(sizing, size, needed))
        return FALSE;
    Packer packer(buffer, sizeof(PRINTER_INFO_2A));
    pack_printer(packer, reinterpret_cast<PRINTER_INFO_2A*>(buffer), object->config());
    return TRUE;
}

VL_API BOOL WINAPI GetPrinterDriverA(HANDLE printer, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed)
{
    auto object = printer_from(printer);
    if (!object)
        return FALSE;
    if (level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // A null environment is accepted and means the one supported here.
    if (environment && !vl::equal_no_case(environment, vl::spool::kEnvironment)) {
        SetLastError(ERROR_INVALID_ENVIRONMENT);
        return FALSE;
    }
    if (!needed || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto driver = vl::spool::load_driver(object->config().driver);
    if (!driver) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    // Both passes use the driver loaded once above, so a registry change between them cannot make
    // the strings outgrow the measured size.
    auto pack = [&](Packer& p, DRIVER_INFO_2A* info) {
        DRIVER_INFO_2A out {};
        out.cVersion = 3;
        out.pName = p.string(driver->name);
        out.pEnvironment = p.string(vl::spool::kEnvironment);
        out.pDriverPath = p.string(driver->driver_path);
        out.pDataFile = p.string(driver->data_file);
        out.pConfigFile = p.string(driver->config_file);
        if (info)
            *info = out;
    };
    Packer sizing(nullptr, sizeof(DRIVER_INFO_2A));
    pack(sizing, nullptr);
    if (!fits(sizing, size, needed))
        return FALSE;
    Packer packer(buffer, sizeof(DRIVER_INFO_2A));
    pack(packer, reinterpret_cast<DRIVER_INFO_2A*>(buffer));
    return TRUE;
}

VL_API LONG WINAPI DocumentPropertiesA(HWND window, HANDLE printer, LPSTR device_name, PDEVMODEA output,
                                       PDEVMODEA input, DWORD mode)
{
    auto object = printer_from(printer);
    if (!object)
        return -1;
    std::vector<BYTE> current = current_devmode(object->config());
    if (mode == 0)
        return LONG(current.size());
    const DWORD public_size = vl::le16(current.data() + offsetof(DEVMODEA, dmSize));
    if ((mode & DM_IN_BUFFER) && input) {
        const BYTE* in = reinterpret_cast<const BYTE*>(input);
        const size_t in_public = input->dmSize;
        if (in_public < offsetof(DEVMODEA, dmFields) + sizeof(DWORD)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        DWORD fields;
        std::memcpy(&fields, current.data() + offsetof(DEVMODEA, dmFields), 4);
        // Only fields that both the input and the current settings hold are taken.
        for (const FieldSpan& f : kFields) {
            if (!(input->dmFields & f.bit) || f.offset + f.size > in_public || f.offset + f.size > public_size)
                continue;
            std::memcpy(current.data() + f.offset, in + f.offset, f.size);
            fields |= f.bit;
        }
        std::memcpy(current.data() + offsetof(DEVMODEA, dmFields), &fields, 4);
        // The private part is the driver's own: taken as a whole, up to the current private size.
        size_t private_size = current.size() - public_size;
        size_t take = std::min<size_t>(private_size, input->dmDriverExtra);
        std::memcpy(current.data() + public_size, in + in_public, take);
    }
    if (mode & DM_OUT_BUFFER) {
        if (!output) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        std::memcpy(output, current.data(), current.size());
    }
    return IDOK;
}
