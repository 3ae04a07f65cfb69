// PlaySoundA: checks the request, then hands it to the test sink or plays it
// on the host's device, in the background for SND_ASYNC. One sound plays at a
// time in a process; a newer one stops the one before.
#include "vl/sound.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "AlsaOutput.h"
#include "Wave.h"
#include "vl/core.h"

namespace {

std::mutex sink_mutex;
vl::SoundSink sound_sink;

// The sound now playing in the background, if any.
class Player {
public:
    ~Player() { stop(); }
    void stop()
    {
        std::lock_guard lock(m_mutex);
        stop_locked();
    }
    // Takes over an opened device and plays on a thread of its own.
    void start(std::unique_ptr<vl::sound::AlsaOutput> output, vl::sound::Wave wave)
    {
        std::lock_guard lock(m_mutex);
        stop_locked();
        m_stop = std::make_shared<std::atomic<bool>>(false);
        auto stop_flag = m_stop;
        m_thread = std::thread([output = std::move(output), wave = std::move(wave), stop_flag]() mutable {
            output->play(wave, *stop_flag);
            output.reset();
        });
    }

private:
    void stop_locked()
    {
        if (m_stop)
            m_stop->store(true);
        if (m_thread.joinable())
            m_thread.join();
        m_stop.reset();
    }
    std::mutex m_mutex;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_stop;
};

Player& player()
{
    static Player instance;
    return instance;
}

bool is_regular_file(const std::string& host)
{
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void vl::set_sound_sink(SoundSink sink)
{
    std::lock_guard lock(sink_mutex);
    sound_sink = std::move(sink);
}

VL_API BOOL WINAPI PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags)
{
    (void)module;
    vl::SoundSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = sound_sink;
    }
    if (!sound) {
        if (sink)
            return sink(vl::SoundRequest { "", "", flags });
        player().stop();
        return TRUE;
    }
    if (!(flags & SND_FILENAME) || (flags & SND_MEMORY)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    vl::SoundRequest request { sound, vl::host_path(sound), flags };
    if (!is_regular_file(request.host_path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    vl::sound::Wave wave;
    if (!vl::sound::read_wave_file(request.host_path, wave)) {
        SetLastError(ERROR_BAD_FORMAT);
        return FALSE;
    }
    if (sink)
        return sink(request);

    // A new sound replaces the one playing, also when it cannot be played.
    player().stop();
    auto output = vl::sound::AlsaOutput::open(wave);
    if (!output) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (flags & SND_ASYNC) {
        player().start(std::move(output), std::move(wave));
        return TRUE;
    }
    std::atomic<bool> never(false);
    output->play(wave, never);
    return TRUE;
}
