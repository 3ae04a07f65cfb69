// The printer output channel: a buffered byte channel onto a printer handle
// with a formatted write. Built twice: VLOUT_KERNEL=1 gives VLOUTKRN (the
// graphics engine's pool and EngWritePrinter, 2048-byte buffer, VlEnable),
// otherwise VLOUTUSR (global memory, WritePrinter/WriteFile, 4096 bytes).
#include <cstdarg>

#include "OutputChannel.h"

#if VLOUT_KERNEL
#include "vl/engine.h"
#else
#include "vl/core.h"
#include "vl/files.h"
#include "vl/memory.h"
#include "vl/spool.h"
#endif

#include "vl/owned.h"

#define VLOUT_EXPORT extern "C" __attribute__((visibility("default")))

// Start is exported by the user-mode build only; the kernel-mode build hands
// it out through VlEnable.
#if VLOUT_KERNEL
namespace {
SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel_out);
}
#else
VLOUT_EXPORT SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel_out);
#endif

namespace {

#if VLOUT_KERNEL
constexpr DWORD kBufferSize = 2048;
constexpr ULONG kPoolTag = 0x6D6B6544; // "Dekm" in memory order
#else
constexpr DWORD kBufferSize = 4096;
#endif

// A write call that keeps reporting success without taking a byte would
// otherwise be retried for ever; after this many calls in a row without
// progress the channel counts it as a failed write.
constexpr unsigned kMaxIdleWrites = 16;

INT VLOUTWriteBYTE(OutputChannel* channel, const BYTE* bytes, DWORD count);

// ---- what differs between the two builds ---------------------------------

void* channel_alloc(DWORD bytes)
{
#if VLOUT_KERNEL
    return EngAllocMem(FL_ZERO_MEMORY, bytes, kPoolTag);
#else
    return GlobalAlloc(GMEM_ZEROINIT, bytes);
#endif
}

void channel_free(void* block)
{
#if VLOUT_KERNEL
    EngFreeMem(block);
#else
    GlobalFree(block);
#endif
}

// A block of channel memory, owned until it is handed to the caller.
struct ChannelMemoryTraits {
    using Value = void*;
    static constexpr void* kNone = nullptr;
    static bool is_none(void* block) { return block == nullptr; }
    static void free(void* block) { channel_free(block); }
};
using OwnedChannelMemory = vl::Owned<ChannelMemoryTraits>;

// One call to the spooler with the channel's handle.
BOOL spooler_write(OutputChannel* channel, const BYTE* bytes, DWORD count, DWORD* written)
{
#if VLOUT_KERNEL
    return EngWritePrinter(channel->hPrinter, const_cast<BYTE*>(bytes), count, written);
#else
    if (channel->dwFlags & VLOUT_FLAG_PAGE)
        return WriteFile(channel->hPrinter, bytes, count, written, nullptr);
    return WritePrinter(channel->hPrinter, const_cast<BYTE*>(bytes), count, written);
#endif
}

// The kernel-mode build has no run-time library, so copying and string
// lengths are the channel's own. Fixed-size __builtin_memcpy compiles to
// plain moves, never to a library call.
inline void copy_bytes(BYTE* to, const BYTE* from, DWORD count)
{
    while (count >= 8) {
        __builtin_memcpy(to, from, 8);
        to += 8;
        from += 8;
        count -= 8;
    }
    while (count--)
        *to++ = *from++;
}

inline DWORD VLstrlen(const char* text)
{
    DWORD n = 0;
    while (text[n])
        ++n;
    return n;
}

inline DWORD string_length(const char* text)
{
#if VLOUT_KERNEL
    return VLstrlen(text);
#else
    return DWORD(lstrlenA(text));
#endif
}

// ---- the channel ----------------------------------------------------------

inline bool writable(const OutputChannel* channel)
{
    return channel && (channel->dwFlags & VLOUT_FLAG_USABLE) && channel->pBuffer;
}

inline void mark_unusable(OutputChannel* channel)
{
    channel->dwFlags &= ~VLOUT_FLAG_USABLE;
}

// Hands count bytes to the spooler, repeating after partial writes. False
// when a call fails, reports more than it was given, or makes no progress
// kMaxIdleWrites times in a row; done receives what was taken before that.
bool write_through(OutputChannel* channel, const BYTE* bytes, DWORD count, DWORD& done)
{
    done = 0;
    unsigned idle = 0;
    while (done < count) {
        DWORD written = 0;
        const DWORD remaining = count - done;
        if (!spooler_write(channel, bytes + done, remaining, &written) || written > remaining)
            return false;
        if (written == 0) {
            if (++idle >= kMaxIdleWrites)
                return false;
            continue;
        }
        idle = 0;
        done += written;
    }
    return true;
}

INT VLOUTFlushPrinter(OutputChannel* channel)
{
    if (!writable(channel))
        return 0;
    if (channel->dwFill == 0)
        return 1;
    DWORD done = 0;
    const bool ok = write_through(channel, channel->pBuffer, channel->dwFill, done);
    channel->dwFill -= done;
    if (!ok) {
        mark_unusable(channel);
        return 0;
    }
    return 1;
}

// A write at least as large as the buffer, with the buffer already empty.
bool write_large(OutputChannel* channel, const BYTE* bytes, DWORD count)
{
#if VLOUT_KERNEL
    // The engine gets the bytes from pool memory: each call takes a piece of
    // at most the buffer size, copied from where the last call stopped.
    unsigned idle = 0;
    while (count) {
        const DWORD piece = count < channel->dwBufferSize ? count : channel->dwBufferSize;
        copy_bytes(channel->pBuffer, bytes, piece);
        DWORD written = 0;
        if (!spooler_write(channel, channel->pBuffer, piece, &written) || written > piece)
            return false;
        if (written == 0) {
            if (++idle >= kMaxIdleWrites)
                return false;
            continue;
        }
        idle = 0;
        bytes += written;
        count -= written;
    }
    return true;
#else
    DWORD done = 0;
    return write_through(channel, bytes, count, done);
#endif
}

INT VLOUTWriteBYTE(OutputChannel* channel, const BYTE* bytes, DWORD count)
{
    if (!writable(channel))
        return 0;
    if (count == 0)
        return 1;
    const DWORD size = channel->dwBufferSize;
    if (count < size - channel->dwFill) {
        copy_bytes(channel->pBuffer + channel->dwFill, bytes, count);
        channel->dwFill += count;
        return 1;
    }
    if (!VLOUTFlushPrinter(channel)) {
        mark_unusable(channel);
        return 0;
    }
    if (count < size) {
        copy_bytes(channel->pBuffer, bytes, count);
        channel->dwFill = count;
        return 1;
    }
    if (!write_large(channel, bytes, count)) {
        mark_unusable(channel);
        return 0;
    }
    return 1;
}

// The full-buffer path of VLOUTWriteChar, kept out of line so that the
// common path needs no stack frame: characters are the channel's most
// frequent call.
__attribute__((noinline)) INT write_char_after_flush(OutputChannel* channel, DWORD character)
{
    if (!VLOUTFlushPrinter(channel)) {
        mark_unusable(channel);
        return 0;
    }
    channel->pBuffer[channel->dwFill++] = BYTE(character);
    return 1;
}

// Characters are the channel's most frequent call: its short path starts a
// cache line, so that no placement of the module splits it across two (which
// costs a cycle a byte).
__attribute__((aligned(64))) INT VLOUTWriteChar(OutputChannel* channel, DWORD character)
{
    if (!writable(channel))
        return 0;
    const DWORD fill = channel->dwFill;
    if (__builtin_expect(fill >= channel->dwBufferSize, 0))
        return write_char_after_flush(channel, character);
    channel->pBuffer[fill] = BYTE(character);
    channel->dwFill = fill + 1;
    return 1;
}

INT VLOUTWriteStr(OutputChannel* channel, const char* text)
{
    if (!writable(channel) || !text)
        return 0;
    if (!*text)
        return 1;
    return VLOUTWriteBYTE(channel, reinterpret_cast<const BYTE*>(text), string_length(text));
}

// Releases the buffer and the object.
void release(OutputChannel* channel)
{
    if (channel->pBuffer)
        channel_free(channel->pBuffer);
    channel_free(channel);
}

SHORT VLOUTEndPrinter(OutputChannel* channel)
{
    if (!channel)
        return -1;
    if (channel->dwFlags & VLOUT_FLAG_USABLE) {
        if (VLOUTFlushPrinter(channel)) {
            release(channel);
            return 1;
        }
        // Kept for one more end or abort, which releases it. (A bufferless
        // object would not have cleared the bit through a failed write.)
        mark_unusable(channel);
        return -1;
    }
    release(channel);
    return -1;
}

SHORT VLOUTAbortPrinter(OutputChannel* channel)
{
    return VLOUTEndPrinter(channel);
}

INT VLOUTStartPhyPage(OutputChannel* channel)
{
    if (!VLOUTFlushPrinter(channel))
        return 0;
    channel->dwFlags |= VLOUT_FLAG_PAGE;
    channel->dwPage = 0;
    return 1;
}

INT VLOUTEndPhyPage(OutputChannel* channel)
{
    if (!VLOUTFlushPrinter(channel))
        return 0;
    channel->dwFlags &= ~VLOUT_FLAG_PAGE;
    channel->dwPage = 0;
    return 1;
}

// ---- formatted write ------------------------------------------------------

// The argument cursor of VLOUTPrintf. On a 32-bit build the variable
// arguments lie one after another on the stack, and the cursor walks that
// area byte-wise: "%d" and "%u" take 2 bytes, so "%d%d" reads the two halves
// of one 32-bit argument. A 64-bit build passes variable arguments in
// registers and 8-byte stack slots that cannot be walked this way; there each
// directive takes one whole argument from the va_list ("%d" an int cut to its
// low 16 bits), so "%d%d" reads two arguments.
#if defined(__i386__)
struct ArgCursor {
    const BYTE* at;
    template <typename T>
    T take()
    {
        T value;
        __builtin_memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    SHORT i16() { return take<SHORT>(); }
    WORD u16() { return take<WORD>(); }
    LONG i32() { return take<LONG>(); }
    DWORD u32() { return take<DWORD>(); }
    const char* text() { return take<const char*>(); }
};
#else
// It reads the caller's va_list in place: a copy of it (va_copy) would cost
// more than the conversion of a short number.
struct ArgCursor {
    va_list* list;
    SHORT i16() { return SHORT(va_arg(*list, int)); }
    WORD u16() { return WORD(va_arg(*list, unsigned)); }
    LONG i32() { return LONG(va_arg(*list, int)); }
    DWORD u32() { return DWORD(va_arg(*list, unsigned)); }
    const char* text() { return va_arg(*list, const char*); }
};
#endif

// Digit pairs "00" to "99": decimal conversion takes two digits per
// division, as the standard library's integer to_chars does.
constexpr char kDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                  "8081828384858687888990919293949596979899";

// How many decimal digits value has (1 to 10).
inline DWORD decimal_length(DWORD value)
{
    DWORD length = 1;
    for (;;) {
        if (value < 10)
            return length;
        if (value < 100)
            return length + 1;
        if (value < 1000)
            return length + 2;
        if (value < 10000)
            return length + 3;
        value /= 10000;
        length += 4;
    }
}

// Writes value's digits so that the last one lands just before end.
inline void put_digits(BYTE* end, DWORD value)
{
    while (value >= 100) {
        const DWORD pair = (value % 100) * 2;
        value /= 100;
        *--end = BYTE(kDigitPairs[pair + 1]);
        *--end = BYTE(kDigitPairs[pair]);
    }
    if (value >= 10) {
        *--end = BYTE(kDigitPairs[value * 2 + 1]);
        *--end = BYTE(kDigitPairs[value * 2]);
    } else {
        *--end = BYTE('0' + value);
    }
}

// Writes a magnitude in decimal, with a leading "-" when negative, as one
// VLOUTWriteBYTE call would: straight into the buffer when it fits there,
// else through the call itself.
void write_decimal(OutputChannel* channel, bool negative, DWORD magnitude)
{
    const DWORD length = DWORD(negative) + decimal_length(magnitude);
    if (writable(channel) && length < channel->dwBufferSize - channel->dwFill) {
        BYTE* start = channel->pBuffer + channel->dwFill;
        if (negative)
            *start = '-';
        put_digits(start + length, magnitude);
        channel->dwFill += length;
        return;
    }
    BYTE text[12];
    if (negative)
        text[0] = '-';
    put_digits(text + length, magnitude);
    VLOUTWriteBYTE(channel, text, length);
}

// Writes count bytes of the format exactly as as many VLOUTWriteChar calls
// would (the buffer filled to the last byte before each flush), copying the
// pieces that fit at once.
void write_literal(OutputChannel* channel, const char* text, DWORD count)
{
    while (count && writable(channel)) {
        const DWORD fill = channel->dwFill;
        if (fill >= channel->dwBufferSize) {
            write_char_after_flush(channel, BYTE(*text++));
            --count;
            continue;
        }
        const DWORD room = channel->dwBufferSize - fill;
        const DWORD piece = count < room ? count : room;
        copy_bytes(channel->pBuffer + fill, reinterpret_cast<const BYTE*>(text), piece);
        channel->dwFill = fill + piece;
        text += piece;
        count -= piece;
    }
}

inline DWORD magnitude_of(LONG value)
{
    return value < 0 ? 0u - DWORD(value) : DWORD(value);
}

void VLIntToChnl(OutputChannel* channel, ArgCursor& args)
{
    const SHORT value = args.i16();
    write_decimal(channel, value < 0, magnitude_of(value));
}

void VLUIntToChnl(OutputChannel* channel, ArgCursor& args)
{
    write_decimal(channel, false, args.u16());
}

void VLLongToChnl(OutputChannel* channel, ArgCursor& args)
{
    const LONG value = args.i32();
    write_decimal(channel, value < 0, magnitude_of(value));
}

void VLULongToChnl(OutputChannel* channel, ArgCursor& args)
{
    write_decimal(channel, false, args.u32());
}

void VLStrToChnl(OutputChannel* channel, ArgCursor& args)
{
    if (const char* text = args.text())
        VLOUTWriteBYTE(channel, reinterpret_cast<const BYTE*>(text), string_length(text));
}

// A count of thousandths as a decimal with at most two fraction digits,
// rounded half up, with no trailing zero and no leading zero before the
// point: 1500 is "1.5", 50 is ".05", 1999 is "2". A value that rounds to
// nothing (magnitude 1 to 4) is "0", without a sign.
void VL1000thLongToChnl(OutputChannel* channel, ArgCursor& args)
{
    const LONG value = args.i32();
    DWORD magnitude = magnitude_of(value);
    DWORD whole = magnitude / 1000;
    DWORD hundredths = (magnitude % 1000 + 5) / 10;
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    BYTE text[16];
    BYTE* end = text + sizeof text;
    BYTE* p = end;
    if (hundredths) {
        if (hundredths % 10)
            *--p = BYTE('0' + hundredths % 10);
        *--p = BYTE('0' + hundredths / 10);
        *--p = '.';
    }
    if (whole) {
        put_digits(p, whole);
        p -= decimal_length(whole);
    }
    if (p == end)
        *--p = '0';
    else if (value < 0)
        *--p = '-';
    VLOUTWriteBYTE(channel, p, DWORD(end - p));
}

INT VLOUTPrintf(OutputChannel* channel, const char* format, ...)
{
    if (!writable(channel) || !format)
        return 0;
    va_list list;
    va_start(list, format);
#if defined(__i386__)
    ArgCursor args { reinterpret_cast<const BYTE*>(list) };
#else
    ArgCursor args { &list };
#endif
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            const char* run = p;
            while (p[1] && p[1] != '%')
                ++p;
            write_literal(channel, run, DWORD(p - run + 1));
            continue;
        }
        const char directive = *++p;
        if (!directive)
            break;
        switch (directive) {
        case '%':
            VLOUTWriteChar(channel, '%');
            break;
        case 'c':
            VLOUTWriteChar(channel, args.u32() & 0xFF);
            break;
        case 'd':
            VLIntToChnl(channel, args);
            break;
        case 'u':
            if (p[1] == 'l') {
                ++p;
                VLULongToChnl(channel, args);
            } else {
                VLUIntToChnl(channel, args);
            }
            break;
        case 'l':
            VLLongToChnl(channel, args);
            break;
        case 's':
            VLStrToChnl(channel, args);
            break;
        case 'T':
            VL1000thLongToChnl(channel, args);
            break;
        default:
            break; // an unknown directive is skipped with its character
        }
    }
    va_end(list);
    return 1;
}

void fill_operations(OutputChannel* channel)
{
    channel->pfnStartPrinter = VLOUTStartPrinter;
    channel->pfnEndPrinter = VLOUTEndPrinter;
    channel->pfnAbortPrinter = VLOUTAbortPrinter;
    channel->pfnWriteBYTE = VLOUTWriteBYTE;
    channel->pfnWriteStr = VLOUTWriteStr;
    channel->pfnWriteChar = VLOUTWriteChar;
    channel->pfnPrintf = VLOUTPrintf;
    channel->pfnFlushPrinter = VLOUTFlushPrinter;
    channel->pfnStartPhyPage = VLOUTStartPhyPage;
    channel->pfnEndPhyPage = VLOUTEndPhyPage;
}

} // namespace

// ---- start and the exports ------------------------------------------------

#if VLOUT_KERNEL
namespace {
#else
VLOUT_EXPORT
#endif
SHORT VLOUTStartPrinter(ChannelStartInfo* start, OutputChannel** channel_out)
{
    // A missing place to store the channel would lose it: refused like a missing handle.
    if (!start || !start->hPrinter || !channel_out)
        return VLOUT_RESULT_NO_PRINTER;
    OwnedChannelMemory channel_block(channel_alloc(sizeof(OutputChannel)));
    if (!channel_block)
        return VLOUT_RESULT_NO_MEMORY;
    OwnedChannelMemory buffer(channel_alloc(kBufferSize));
    if (!buffer)
        return VLOUT_RESULT_NO_MEMORY;
    auto* channel = static_cast<OutputChannel*>(channel_block.release());
    channel->hPrinter = start->hPrinter;
    channel->pBuffer = static_cast<BYTE*>(buffer.release());
    channel->dwFill = 0;
    channel->dwBufferSize = kBufferSize;
    channel->dwFlags = VLOUT_FLAG_USABLE | VLOUT_FLAG_STARTED;
#if !VLOUT_KERNEL
    if (start->dwOptions & VLOUT_OPTION_FLAG30)
        channel->dwFlags |= VLOUT_FLAG_OPTION1;
    if (start->dwOptions & VLOUT_OPTION_PAGE)
        channel->dwFlags |= VLOUT_FLAG_PAGE;
#endif
    fill_operations(channel);
    *channel_out = channel;
    return VLOUT_RESULT_OK;
}
#if VLOUT_KERNEL
} // namespace
#endif

#if VLOUT_KERNEL

// The spool type the rendering module chose; no channel operation reads it.
// Visible to the module's own tests, not exported.
extern "C" {
__attribute__((visibility("hidden"))) DWORD g_dwSpoolType = VLOUT_SPOOL_TYPE_DEFAULT;
}

namespace {

INT VLOUTSetSpoolType(DWORD spool_type)
{
    g_dwSpoolType = spool_type == VLOUT_SPOOL_TYPE_ALTERNATE ? VLOUT_SPOOL_TYPE_ALTERNATE : VLOUT_SPOOL_TYPE_DEFAULT;
    return 1;
}

// One slot of the table VlEnable hands out: a 16-bit slot number in a
// 32-bit cell, then the operation.
struct OutIndexEntry {
    DWORD slot;
    void* operation;
};

const OutIndexEntry OutIndexAddress[9] = {
    { VLOUT_SLOT_START, reinterpret_cast<void*>(&VLOUTStartPrinter) },
    { VLOUT_SLOT_END, reinterpret_cast<void*>(&VLOUTEndPrinter) },
    { VLOUT_SLOT_ABORT, reinterpret_cast<void*>(&VLOUTAbortPrinter) },
    { VLOUT_SLOT_WRITE_BYTE, reinterpret_cast<void*>(&VLOUTWriteBYTE) },
    { VLOUT_SLOT_WRITE_STR, reinterpret_cast<void*>(&VLOUTWriteStr) },
    { VLOUT_SLOT_WRITE_CHAR, reinterpret_cast<void*>(&VLOUTWriteChar) },
    { VLOUT_SLOT_FLUSH, reinterpret_cast<void*>(&VLOUTFlushPrinter) },
    { VLOUT_SLOT_PRINTF, reinterpret_cast<void*>(&VLOUTPrintf) },
    { VLOUT_SLOT_SET_SPOOL_TYPE, reinterpret_cast<void*>(&VLOUTSetSpoolType) },
};

} // namespace

// Stores each operation at its slot of the caller's array (at least 11
// entries); slots 8 and 9 stay as they were. A missing array gets nothing.
VLOUT_EXPORT INT VlEnable(void** operations)
{
    if (operations)
        for (const OutIndexEntry& entry : OutIndexAddress)
            operations[WORD(entry.slot)] = entry.operation;
    return 1;
}

#else

// The module's own handle, kept at process attach.
HINSTANCE hInst = nullptr;

VLOUT_EXPORT BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == 1)
        hInst = module;
    return 1;
}

#endif
