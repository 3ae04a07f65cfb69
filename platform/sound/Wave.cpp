// The RIFF wave reader behind PlaySoundA.
#include "Wave.h"

#include <fstream>
#include <iterator>

#include "vl/bytes.h"

namespace vl::sound {
namespace {
    // Walks the chunks of a RIFF file held in memory, skipping unknown ones, until it reaches the
    // samples. A PCM format chunk must come first, since its channels and width set the frame size
    // used to trim the data. The output counts as filled only on true; a refusal may leave some
    // fields changed.
    bool tag(const uint8_t* p, const char* name)
    {
        return p[0] == name[0] && p[1] == name[1] && p[2] == name[2] && p[3] == name[3];
    }
}

bool parse_wave(const uint8_t* bytes, size_t size, Wave& out)
{
    if (size < 12 || !tag(bytes, "RIFF") || !tag(bytes + 8, "WAVE"))
        return false;
    bool have_format = false;
    size_t pos = 12;
    // Padding can carry pos one past the end, where size - pos would wrap; the first test prevents
    // that.
    while (pos <= size && size - pos >= 8) {
        const uint8_t* chunk = bytes + pos;
        uint32_t length = le32(chunk + 4);
        size_t body = pos + 8;
        size_t available = size - body;
        if (tag(chunk, "fmt ")) {
            if (length < 16 || available < 16)
                return false;
            uint16_t format = le16(chunk + 8);
            out.channels = le16(chunk + 10);
            out.rate = le32(chunk + 12);
            out.bits = le16(chunk + 22);
            if (format != 1 || (out.channels != 1 && out.channels != 2) || (out.bits != 8 && out.bits != 16)
                || out.rate == 0 || out.rate > 384000)
                return false;
            have_format = true;
        } else if (tag(chunk, "data")) {
            if (!have_format)
                return false;
            size_t take = length < available ? length : available;
            size_t frame = size_t(out.channels) * (out.bits / 8);
            // The format checks leave a frame of 1, 2 or 4 bytes, so this never divides by zero.
            take -= take % frame;
            out.samples.assign(bytes + body, bytes + body + take);
            return true;
        }
        // Only a data chunk may claim more than the file holds.
        if (length > available)
            return false;
        // Chunks are padded to an even length.
        pos = body + length + (length & 1);
    }
    return false;
}

bool read_wave_file(const std::string& host_path, Wave& out)
{
    std::ifstream in(host_path, std::ios::binary);
    if (!in)
        return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_wave(bytes.data(), bytes.size(), out);
}

} // namespace vl::sound
