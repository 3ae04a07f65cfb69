// Reading a PCM wave file: its format and its sample bytes, read field by
// field from the RIFF chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl::sound {

struct Wave {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> samples;
};

// false unless the bytes are a RIFF WAVE with a PCM "fmt " chunk (1 or 2
// channels, 8 or 16 bits, a rate of 1 to 384000) followed somewhere by a
// "data" chunk; a data chunk longer than the file is cut at the file's end.
bool parse_wave(const uint8_t* bytes, size_t size, Wave& out);
bool read_wave_file(const std::string& host_path, Wave& out);

} // namespace vl::sound
