// Build-time generator of the model's two default device-settings resources:
// the public record (ANSI layout of 148 bytes, wide layout of 220 bytes)
// followed by the driver's private bytes, mostly zero, given here as the runs
// of non-zero bytes at their offsets within the private part.
//   vlmodres_devmodes OUTPUT_FOLDER   writes devmode_ansi.bin, devmode_wide.bin
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vl/bytes.h"
#include "vl/usage.h"

namespace {

struct Run {
    size_t offset;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> text(const char* s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

// Private bytes common to both forms up to offset 662; the texts at 448 and
// 562 and the runs from 663 on differ.
const std::vector<Run> k_common_runs = {
    { 0, { 0x30, 0x02 } }, { 4, { 0x01, 0x00, 0x02 } }, { 10, { 0x16, 0x00, 0x2C, 0x01, 0x2C, 0x01 } },
    { 20, { 0x2C, 0x01, 0x01 } }, { 24, { 0x34, 0x08, 0x9A, 0x0B, 0x01 } }, { 30, { 0x34, 0x08, 0x9A, 0x0B } },
    { 36, { 0x64, 0x00, 0x64 } }, { 40, { 0x09, 0x00, 0x01 } }, { 44, { 0x04, 0x00, 0x01 } }, { 60, { 0x22, 0x01 } },
    { 70, { 0x01, 0x40, 0x0B } }, { 74, { 0x02, 0x00, 0x2C, 0x01, 0x2C, 0x01, 0x01 } }, { 82, { 0x02, 0x00, 0x03 } },
    { 86, { 0x03 } }, { 100, { 0x01, 0x00, 0x04 } }, { 116, { 0x01, 0x00, 0x03 } }, { 132, { 0x01, 0x00, 0x03 } },
    { 136, { 0x01, 0x00, 0x2B } }, { 140, { 0x01 } }, { 160, { 0x01 } }, { 436, { 0x14 } }, { 442, { 0x32 } },
    { 544, { 0x03 } }, { 560, { 0x65, 0x00 } }, { 566, { 0x80 } }, { 591, { 0x02 } }, { 594, { 0x08 } },
    { 619, { 0x01, 0x00, 0x2C, 0x01 } },
};

const std::vector<Run> k_ansi_runs = {
    { 448, text("DLLName16=VLUIMOD1.DLL") }, { 562, text("jpn") }, { 663, { 0x02 } }, { 669, { 0x01, 0x00, 0x01 } },
    { 709, { 0x09, 0x00, 0x3C } }, { 715, { 0x01 } },
};

const std::vector<Run> k_wide_runs = {
    { 448, text("DLLName32=VLUIMOD7.DLL") }, { 562, { 0xA4, 0x03 } }, // 932
    { 663, { 0x02, 0x00, 0x01 } }, { 667, { 0x05, 0x01 } }, { 1351, { 0x01, 0x00, 0x01 } },
    { 1391, { 0x09, 0x00, 0x3C } }, { 1397, { 0x01 } },
};

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { vl::put_le16(b.data() + at, uint16_t(v)); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { vl::put_le32(b.data() + at, v); }

// The public record. `wide`: device and form names are UTF-16 (32
// characters each), which moves every later field by 32 and 64 bytes.
void public_part(std::vector<uint8_t>& b, bool wide, uint32_t size, uint32_t private_size, const char* form)
{
    const char* device = "VALTO TN-500";
    size_t name_bytes = wide ? 64 : 32;
    for (size_t i = 0; device[i]; ++i)
        b[wide ? i * 2 : i] = uint8_t(device[i]);
    size_t f = name_bytes; // spec version
    put16(b, f + 0, 0x0401);
    put16(b, f + 2, 0x0200);
    put16(b, f + 4, size);
    put16(b, f + 6, private_size);
    put32(b, f + 8, 0x0303);
    const uint32_t shorts[] = { 1, 9, 0, 0, 100, 1, 263, 300, 1, 1, 300, 0, 0 };
    for (size_t i = 0; i < 13; ++i)
        put16(b, f + 12 + i * 2, shorts[i]);
    size_t form_at = f + 38;
    for (size_t i = 0; form[i]; ++i)
        b[wide ? form_at + i * 2 : form_at + i] = uint8_t(form[i]);
}

bool write(const std::string& path, bool wide)
{
    size_t public_size = wide ? 220 : 148;
    size_t private_size = wide ? 1413 : 731;
    std::vector<uint8_t> b(public_size + private_size, 0);
    // The wide form's private-size field holds 560, not its real length.
    public_part(b, wide, uint32_t(public_size), wide ? 560 : 731, wide ? "A4 210 x 297 mm" : "");
    for (const auto* runs : { &k_common_runs, wide ? &k_wide_runs : &k_ansi_runs })
        for (const Run& r : *runs)
            std::memcpy(&b[public_size + r.offset], r.bytes.data(), r.bytes.size());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (vl::asks_for_help(argc, argv))
        return vl::show_usage("usage: vlmodres_devmodes OUTPUT_FOLDER\n"
                              "  Writes the model's default device settings (the build runs it).\n");
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlmodres_devmodes OUTPUT_FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    if (!write(folder + "/devmode_ansi.bin", false) || !write(folder + "/devmode_wide.bin", true)) {
        std::fprintf(stderr, "vlmodres_devmodes: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
