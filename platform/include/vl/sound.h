// Wave sounds: PlaySoundA from a file, synchronously or in the background,
// through the host's ALSA library when a sound device exists (loaded at run
// time, so nothing links it), and a sink that tests install to record what
// would have been played.
#pragma once

#include <functional>
#include <string>

#include "vl/types.h"

#define SND_SYNC 0x00000000u
#define SND_ASYNC 0x00000001u
#define SND_NODEFAULT 0x00000002u
#define SND_MEMORY 0x00000004u
#define SND_LOOP 0x00000008u
#define SND_NOSTOP 0x00000010u
#define SND_PURGE 0x00000040u
#define SND_NOWAIT 0x00002000u
#define SND_FILENAME 0x00020000u

// sound null: stops what this process is playing and returns TRUE (with or
// without SND_PURGE). With SND_FILENAME, sound is a Windows path to a PCM
// wave file (8 or 16 bits, 1 or 2 channels). SND_ASYNC returns once playback
// has started; a newer sound replaces one still playing. SND_SYNC returns
// when it has ended. FALSE when the file is missing or no PCM wave
// (ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT), when the sound device cannot be
// opened or is busy (ERROR_NOT_READY), or for a request other than a file
// name or null (ERROR_NOT_SUPPORTED: resources, aliases and SND_MEMORY are
// not carried). No default sound is ever played in place of a missing one.
VL_API BOOL WINAPI PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags);

#ifndef ERROR_NOT_READY
#define ERROR_NOT_READY 21L
#endif

namespace vl {

// What a PlaySoundA call asked for, after its checks: the Windows path as
// given (empty for a stop request), the host path it names, and the flags.
struct SoundRequest {
    std::string sound;
    std::string host_path;
    DWORD flags = 0;
};
// While a sink is installed every request that passed the checks (and every
// stop request) goes to it instead of the device; its answer is
// PlaySoundA's result. nullptr restores the device.
using SoundSink = std::function<BOOL(const SoundRequest&)>;
VL_EXPORT void set_sound_sink(SoundSink sink);

} // namespace vl
