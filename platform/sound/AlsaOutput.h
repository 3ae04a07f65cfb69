// The host's sound device through ALSA, loaded with dlopen on first use so
// that nothing links libasound and a machine without it simply has no device.
#pragma once

#include <atomic>
#include <memory>

#include "Wave.h"

namespace vl::sound {

class AlsaOutput {
public:
    // Opens the default playback device for the wave's format; null when
    // there is no library, no device, or the device is busy.
    static std::unique_ptr<AlsaOutput> open(const Wave& wave);
    ~AlsaOutput();
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Writes the samples, checking stop between periods; drains at the end
    // unless stopped (then drops what is queued).
    void play(const Wave& wave, const std::atomic<bool>& stop);

private:
    AlsaOutput() = default;
    void* m_pcm = nullptr;
};

} // namespace vl::sound
