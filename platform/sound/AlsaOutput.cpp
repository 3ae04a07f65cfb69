// ALSA playback through the library's C calls, bound by name at run time.
#include "AlsaOutput.h"

#include <dlfcn.h>
#include <sys/types.h>
#include <time.h>

#include <type_traits>

#include <mutex>

namespace vl::sound {
namespace {

// The few calls used, with ALSA's documented signatures and constants.
struct Alsa {
    int (*pcm_open)(void** pcm, const char* name, int stream, int mode) = nullptr;
    int (*pcm_set_params)(void* pcm, int format, int access, unsigned channels, unsigned rate, int soft_resample,
                          unsigned latency_us)
        = nullptr;
    long (*pcm_writei)(void* pcm, const void* buffer, unsigned long frames) = nullptr;
    int (*pcm_recover)(void* pcm, int err, int silent) = nullptr;
    int (*pcm_drain)(void* pcm) = nullptr;
    int (*pcm_drop)(void* pcm) = nullptr;
    int (*pcm_close)(void* pcm) = nullptr;
    // True only when all seven calls were found; the pointers may be used only then.
    bool loaded = false;
};
constexpr int kStreamPlayback = 0;
constexpr int kNonBlock = 1;
constexpr int kFormatU8 = 1;
constexpr int kFormatS16LE = 2;
constexpr int kAccessRwInterleaved = 3;

// Loads the library once for the process, even when several threads ask at the same time. A failed
// attempt is remembered too: later calls return the same table with loaded false and do not try
// again.
const Alsa& alsa()
{
    static Alsa api;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        // Casts the looked-up address to the type of the member it fills, so the signatures in
        // Alsa are what the calls rely on.
        auto bind = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        // The chain stops at the first missing symbol and leaves the pointers after it null.
        api.loaded = bind(api.pcm_open, "snd_pcm_open") && bind(api.pcm_set_params, "snd_pcm_set_params")
            && bind(api.pcm_writei, "snd_pcm_writei") && bind(api.pcm_recover, "snd_pcm_recover")
            && bind(api.pcm_drain, "snd_pcm_drain") && bind(api.pcm_drop, "snd_pcm_drop")
            && bind(api.pcm_close, "snd_pcm_close");
    });
    return api;
}

} // namespace

std::unique_ptr<AlsaOutput> AlsaOutput::open(const Wave& wave)
{
    const Alsa& api = alsa();
    if (!api.loaded)
        return nullptr;
    void* pcm = nullptr;
    // Opened without blocking so that a busy device answers at once.
    if (api.pcm_open(&pcm, "default", kStreamPlayback, kNonBlock) < 0 || !pcm)
        return nullptr;
    // Eight-bit wave samples are unsigned and sixteen-bit ones signed little-endian. The reader
    // lets no other width through.
    int format = wave.bits == 8 ? kFormatU8 : kFormatS16LE;
    // Allows resampling in software, so a rate the hardware lacks can still play, and asks for
    // 200000 microseconds, 0.2 s, of latency.
    if (api.pcm_set_params(pcm, format, kAccessRwInterleaved, wave.channels, wave.rate, 1, 200000) < 0) {
        // No AlsaOutput owns the device yet, so its destructor cannot close it on this path.
        api.pcm_close(pcm);
        return nullptr;
    }
    std::unique_ptr<AlsaOutput> out(new AlsaOutput);
    out->m_pcm = pcm;
    return out;
}

AlsaOutput::~AlsaOutput()
{
    if (m_pcm)
        alsa().pcm_close(m_pcm);
}

void AlsaOutput::play(const Wave& wave, const std::atomic<bool>& stop)
{
    const Alsa& api = alsa();
    // Bytes for one sample of every channel: 16-bit stereo gives 2 * 2 = 4, so 40 bytes are 10
    // frames. The wave must have the format the device was opened with.
    size_t frame = size_t(wave.channels) * (wave.bits / 8);
    size_t frames = wave.samples.size() / frame;
    size_t done = 0;
    constexpr size_t kChunk = 1024;
    while (done < frames && !stop.load()) {
        // Small pieces let the stop flag be seen between writes. If each is taken whole, 2500
        // frames go out as 1024, 1024 and 452.
        size_t count = frames - done < kChunk ? frames - done : kChunk;
        long written = api.pcm_writei(m_pcm, wave.samples.data() + done * frame, count);
        if (written == -11) { // -EAGAIN: the non-blocking device is full for now
            struct timespec pause { 0, 5 * 1000 * 1000 };
            nanosleep(&pause, nullptr);
            continue;
        }
        if (written < 0) {
            // After a successful recovery, from an underrun for example, done is unchanged and the
            // same frames are offered again.
            if (api.pcm_recover(m_pcm, int(written), 1) < 0)
                return;
            continue;
        }
        // The device may take fewer frames than offered; the next round goes on from there.
        done += size_t(written);
    }
    if (stop.load())
        api.pcm_drop(m_pcm);
    else {
        // Draining a non-blocking stream returns at once; wait out what is queued.
        while (api.pcm_drain(m_pcm) == -11 && !stop.load()) {
            struct timespec pause { 0, 10 * 1000 * 1000 };
            nanosleep(&pause, nullptr);
        }
    }
}

} // namespace vl::sound
