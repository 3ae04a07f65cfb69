// Fuzz target: any bytes as a wave file. A file that is accepted gives whole
// sample frames taken from inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so that a read beyond the file is caught.
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(file.get(), data, size);
    vl::sound::Wave wave;
    if (!vl::sound::parse_wave(file.get(), size, wave))
        return 0;
    const size_t frame = size_t(wave.channels) * (wave.bits / 8);
    if (frame == 0 || wave.samples.size() % frame != 0 || wave.samples.size() > size)
        __builtin_trap();
    return 0;
}
