// PlaySoundA's checks and what reaches the sink: wave files play, other files
// and missing ones do not, a null sound stops; the wave reader's bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Wave.h"
#include "vl/core.h"
#include "vl/sound.h"
#include "vl/test_root.h"

namespace {

// Builds small wave files in memory and feeds them to the reader directly, or through PlaySoundA
// from a temporary root. The builder takes the declared data length apart from the real one, so a
// test can make a header claim more than the file holds. In the fixture a sink records each
// request that passes the checks and no device is touched. The last test sets no sink and accepts
// a machine with or without sound.
std::vector<uint8_t> wave_bytes(uint16_t channels, uint16_t bits, uint32_t data_length, uint32_t declared_length)
{
    std::vector<uint8_t> b;
    auto put = [&b](const char* s) { b.insert(b.end(), s, s + 4); };
    auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    put("RIFF");
    le(36 + data_length, 4);
    put("WAVE");
    put("LIST"); // an odd-length chunk before the format, padded
    le(3, 4);
    b.insert(b.end(), { 'a', 'b', 'c', 0 });
    put("fmt ");
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(8000, 4);
    le(8000 * channels * bits / 8, 4);
    le(channels * bits / 8, 2);
    le(bits, 2);
    put("data");
    le(declared_length, 4);
    b.insert(b.end(), data_length, 0x80);
    return b;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test plays it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(Wave, ReadsPcmAndCutsADataChunkLongerThanTheFile)
{
    vl::sound::Wave w;
    auto ok = wave_bytes(2, 16, 40, 40);
    ASSERT_TRUE(vl::sound::parse_wave(ok.data(), ok.size(), w));
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.samples.size(), 40u);
    auto long_claim = wave_bytes(2, 16, 42, 0x7FFFFFF0); // 42 bytes: 10 whole frames and 2 left over
    ASSERT_TRUE(vl::sound::parse_wave(long_claim.data(), long_claim.size(), w));
    // The claimed length is first cut to the 42 bytes present, then to whole 4-byte frames: 42 -
    // 42 % 4 = 40.
    EXPECT_EQ(w.samples.size(), 40u);
}

TEST(Wave, RefusesWhatIsNoPcmWave)
{
    vl::sound::Wave w;
    const std::string midi = "MThd\0\0\0\6\0\1\0\1\0\x60";
    EXPECT_FALSE(vl::sound::parse_wave(reinterpret_cast<const uint8_t*>(midi.data()), midi.size(), w));
    // Twelve bytes are two whole frames of three 16-bit channels, so the channel count is the only
    // reason to refuse.
    auto three_channels = wave_bytes(3, 16, 12, 12);
    EXPECT_FALSE(vl::sound::parse_wave(three_channels.data(), three_channels.size(), w));
    auto twelve_bits = wave_bytes(1, 12, 12, 12);
    EXPECT_FALSE(vl::sound::parse_wave(twelve_bits.data(), twelve_bits.size(), w));
    auto good = wave_bytes(1, 8, 8, 8);
    // The headers add up to 56 bytes: 12 for RIFF, 12 for the padded LIST chunk, 24 for the format
    // and 8 for the data header. A cut at 56 would already parse, with no samples.
    for (size_t cut = 0; cut < 56; ++cut) // every truncation before the data chunk's header ends
        EXPECT_FALSE(vl::sound::parse_wave(good.data(), cut, w)) << cut;
}

class PlaySoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink's return value becomes PlaySoundA's own. It captures this, so it must not
        // outlive the fixture.
        vl::set_sound_sink([this](const vl::SoundRequest& r) {
            m_played.push_back(r);
            return TRUE;
        });
        // Needs m_root in place, as host_path resolves drive paths beneath it.
        std::string folder = vl::host_path("C:\\Sounds");
        std::filesystem::create_directories(folder);
        write_file(folder + "/alarm.WAV", wave_bytes(1, 8, 16, 16));
        write_file(folder + "/tune.mid", { 'M', 'T', 'h', 'd', 0, 0, 0, 6 });
    }
    // Clears the sink while m_played still exists; a later PlaySoundA would otherwise call into a
    // destroyed fixture.
    void TearDown() override { vl::set_sound_sink(nullptr); }

    vl::testing::TempRoot m_root;
    std::vector<vl::SoundRequest> m_played;
};

TEST_F(PlaySoundTest, AWaveFileReachesTheSinkWithItsFlags)
{
    DWORD flags = SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT;
    // 0x20000 for the file name, 0x2000 for no wait, 2 for no default and 1 for async add up to
    // 0x22003.
    EXPECT_EQ(flags, 0x22003u);
    EXPECT_TRUE(PlaySoundA("c:\\sounds\\alarm.wav", nullptr, flags));
    ASSERT_EQ(m_played.size(), 1u);
    EXPECT_EQ(m_played[0].flags, flags);
    // The request spelled folder and file in lower case; the host path comes back with the
    // spelling on disk.
    EXPECT_EQ(m_played[0].host_path, m_root.path() + "/drives/c/Sounds/alarm.WAV");
}

TEST_F(PlaySoundTest, MissingOrForeignFilesPlayNothing)
{
    EXPECT_FALSE(PlaySoundA("C:\\Sounds\\none.wav", nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The file exists, so the lookup passes and the reader refuses it: its 8 bytes are fewer than
    // the 12 of a RIFF header.
    EXPECT_FALSE(PlaySoundA("C:\\Sounds\\tune.mid", nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));
    // Without SND_FILENAME the name is refused before any file lookup, hence a different error.
    EXPECT_FALSE(PlaySoundA("SystemExclamation", nullptr, SND_ASYNC));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(m_played.empty());
}

TEST_F(PlaySoundTest, ANullSoundIsAStopRequest)
{
    // A null sound is handled before the flags are checked, so SND_FILENAME is not needed, and the
    // sink gets empty strings.
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, SND_PURGE));
    ASSERT_EQ(m_played.size(), 1u);
    EXPECT_TRUE(m_played[0].sound.empty());
    EXPECT_EQ(m_played[0].flags, DWORD(SND_PURGE));
}

TEST(PlaySoundDevice, WithoutASinkTheDeviceAnswersAndStopAlwaysSucceeds)
{
    vl::testing::TempRoot root;
    std::string folder = vl::host_path("C:\\S");
    std::filesystem::create_directories(folder);
    write_file(folder + "/short.wav", wave_bytes(1, 8, 80, 80)); // 10 ms
    BOOL played = PlaySoundA("C:\\S\\short.wav", nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT | SND_NOWAIT);
    if (!played) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY)); // no sound device on this machine
    }
    // Stopping joins the playing thread if there is one, and succeeds as well when nothing was
    // started.
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, SND_PURGE));
}

} // namespace
