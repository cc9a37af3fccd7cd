#include "formats/wave_reader.h"

#include <string>

#include "formats/opened_pcm.h"
#include "support/pcm_files.h"
#include "support/support.h"

namespace {

// A format chunk body: plain (16 bytes) or with the extensible fields (40 bytes).
std::string fmt_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t container_bits) {
    return le_bytes(tag, 2) + le_bytes(channels, 2) + le_bytes(rate, 4) + le_bytes(0, 4) + le_bytes(0, 2) +
           le_bytes(container_bits, 2);
}
std::string extensible_body(uint32_t channels, uint32_t container_bits, uint32_t valid_bits, uint32_t sub_format) {
    return fmt_body(0xFFFE, channels, 48000, container_bits) + le_bytes(22, 2) + le_bytes(valid_bits, 2) +
           le_bytes(3, 4) + le_bytes(sub_format, 2) + std::string(14, '\x11');
}

TEST(WaveReader, ReadLeZeroExtends) {
    const uint8_t bytes[4] = {0x01, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(read_le(bytes, 1), 0x01u);
    EXPECT_EQ(read_le(bytes, 2), 0x8001u);
    EXPECT_EQ(read_le(bytes, 3), 0xFF8001u);
    EXPECT_EQ(read_le(bytes, 4), 0x7FFF8001u);
    EXPECT_EQ(read_le(bytes, 0), 0u);
    EXPECT_EQ(read_le(bytes, -3), 0u);
}

TEST(WaveReader, AcceptedHeaders) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t channels, bits, bytes_per_sample, rate;
        uint64_t frames;
        uint32_t unknown;
    };
    const std::string pcm16 = riff_chunk("fmt ", fmt_body(1, 2, 44100, 16));
    const std::string data = riff_chunk("data", "ABCDEFGH");
    const Case cases[] = {
        {"plain 16-bit stereo", riff(pcm16 + data), 2, 16, 2, 44100, 2, 0},
        {"data size 0 streams", riff(pcm16 + riff_chunk("data", "ABCDEFGH", 0)), 2, 16, 2, 44100, 0, 1},
        {"data size all ones streams", riff(pcm16 + riff_chunk("data", "ABCDEFGH", 0xFFFFFFFF)), 2, 16, 2, 44100, 0, 1},
        {"partial frame rounds down", riff(pcm16 + riff_chunk("data", "ABCDEFGHIJ")), 2, 16, 2, 44100, 2, 0},
        {"odd LIST chunk before fmt", riff(riff_chunk("LIST", std::string(25, 'x')) + pcm16 + data), 2, 16, 2, 44100, 2,
         0},
        {"fmt of 18 bytes", riff(riff_chunk("fmt ", fmt_body(1, 1, 8000, 8) + le_bytes(0, 2)) + data), 1, 8, 1, 8000, 8,
         0},
        {"odd fmt of 17 bytes with pad", riff(riff_chunk("fmt ", fmt_body(1, 1, 8000, 8) + "z") + data), 1, 8, 1, 8000,
         8, 0},
        {"extensible 20 in 24", riff(riff_chunk("fmt ", extensible_body(2, 24, 20, 1)) + data), 2, 20, 3, 48000, 1, 0},
        {"extensible valid bits 0", riff(riff_chunk("fmt ", extensible_body(2, 24, 0, 1)) + data), 2, 24, 3, 48000, 1,
         0},
        {"container bits 12", riff(riff_chunk("fmt ", fmt_body(1, 1, 22050, 12)) + data), 1, 12, 2, 22050, 4, 0},
        {"later fmt replaces", riff(riff_chunk("fmt ", fmt_body(1, 1, 8000, 8)) + pcm16 + data), 2, 16, 2, 44100, 2, 0},
        {"zero channels", riff(riff_chunk("fmt ", fmt_body(1, 0, 8000, 16)) + data), 0, 16, 2, 8000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = open_bytes(c.bytes);
        ASSERT_EQ(opened.result, 0) << opened.err;
        EXPECT_EQ(opened.wave.channels, c.channels);
        EXPECT_EQ(opened.wave.bits_per_sample, c.bits);
        EXPECT_EQ(opened.wave.bytes_per_sample, c.bytes_per_sample);
        EXPECT_EQ(opened.wave.sample_rate, c.rate);
        EXPECT_EQ(opened.wave.total_frames, c.frames);
        EXPECT_EQ(opened.wave.length_unknown, c.unknown);
        EXPECT_EQ(opened.next.substr(0, 8), "ABCDEFGH");
        EXPECT_EQ(opened.err, "");
    }
}

// A writer that streams leaves the data size 0 and its samples run to the end; in a file
// whose size 0 is followed by nothing but chunks, the data chunk is empty.
TEST(WaveReader, DataSizeZeroBeforeChunksHoldsNoSamples) {
    const std::string fmt = riff_chunk("fmt ", extensible_body(4, 16, 16, 1));
    const std::string list = riff_chunk("LIST", "xy");
    const struct {
        const char* what;
        bool rf64;
        std::string after;  // the bytes after the data chunk's header
        uint32_t unknown;
    } cases[] = {
        {"a LIST chunk", false, list, 0},
        {"two chunks, the last without its pad byte", false, list + riff_chunk("JUNK", "abc").substr(0, 11), 0},
        {"a chunk, then bytes that are none", false, list + "abc", 1},
        {"samples", false, "ABCDEFGHIJKLMNOP", 1},
        {"a chunk whose size runs past the end", false, "LIST" + le_bytes(200, 4), 1},
        {"RF64 whose ds64 says 0, then a chunk", true, list, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.rf64 ? rf64(ds64(0) + fmt + riff_chunk("data", "", 0xFFFFFFFF) + c.after)
                                         : riff(fmt + riff_chunk("data", "", 0) + c.after);
        const Opened opened = open_bytes(bytes);
        ASSERT_EQ(opened.result, 0) << opened.err;
        EXPECT_EQ(opened.wave.total_frames, 0u);
        EXPECT_EQ(opened.wave.length_unknown, c.unknown);
        EXPECT_EQ(opened.next, c.after.substr(0, 16));
    }
}

TEST(WaveReader, SpeakerMaskOfTheExtensibleFormat) {
    const std::string data = riff_chunk("data", "ABCDEFGH");
    std::string side51 = extensible_body(6, 24, 24, 1);
    side51.replace(20, 4, le_bytes(0x60F, 4));
    EXPECT_EQ(open_bytes(riff(riff_chunk("fmt ", side51) + data)).wave.channel_mask, 0x60Fu);
    EXPECT_EQ(open_bytes(riff(riff_chunk("fmt ", extensible_body(2, 24, 20, 1)) + data)).wave.channel_mask, 0x3u);
    // A later plain format chunk states no speakers.
    EXPECT_EQ(open_bytes(riff(riff_chunk("fmt ", side51) + riff_chunk("fmt ", fmt_body(1, 2, 44100, 16)) + data))
                  .wave.channel_mask,
              0u);
}

TEST(WaveReader, RefusedHeadersGiveOneMessage) {
    const std::string pcm16 = riff_chunk("fmt ", fmt_body(1, 2, 44100, 16));
    const std::string data = riff_chunk("data", "ABCD");
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "not a WAVE or FLAC file\n"},
        {std::string("RIFF\0\0\0\0WAV", 11), "not a WAVE or FLAC file\n"},
        {"RIFX" + le_bytes(4, 4) + "WAVE", "not a WAVE or FLAC file\n"},
        {"RIFF" + le_bytes(4, 4) + "AVI ", "not a WAVE or FLAC file\n"},
        {std::string("fLaC\0\0\0\x22", 8) + std::string(34, '\0'), "not a WAVE or FLAC file\n"},
        {riff(""), "no fmt chunk before the data\n"},
        {riff("fmt "), "no fmt chunk before the data\n"},
        {riff(data + pcm16), "no fmt chunk before the data\n"},
        {riff(pcm16), "no fmt chunk before the data\n"},
        {riff(pcm16 + riff_chunk("LIST", "abc")), "no fmt chunk before the data\n"},
        {riff(riff_chunk("JUNK", "abc", 0xFFFFFFF0)), "no fmt chunk before the data\n"},
        {riff(riff_chunk("fmt ", fmt_body(1, 2, 44100, 16).substr(0, 14))), "bad fmt chunk\n"},
        {riff(riff_chunk("fmt ", std::string(42, '\0'))), "bad fmt chunk\n"},
        {riff(riff_chunk("fmt ", fmt_body(1, 2, 44100, 16), 18)), "bad fmt chunk\n"},
        {riff(riff_chunk("fmt ", fmt_body(3, 2, 44100, 32)) + data), "not integer PCM\n"},
        {riff(riff_chunk("fmt ", extensible_body(2, 32, 32, 3)) + data), "not integer PCM\n"},
        {riff(riff_chunk("fmt ", extensible_body(2, 24, 20, 1).substr(0, 24)) + data), "not integer PCM\n"},
        {riff(riff_chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 16) + le_bytes(0, 2))), "not integer PCM\n"},
        {riff(riff_chunk("fmt ", extensible_body(2, 24, 25, 1)) + data), "bad sample size\n"},
        {riff(riff_chunk("fmt ", fmt_body(1, 2, 44100, 0)) + data), "bad sample size\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Opened opened = open_bytes(c.bytes);
        EXPECT_EQ(opened.result, 1);
        EXPECT_EQ(opened.err, c.message);
    }
}

TEST(WaveReader, MissingFileNamesTheSystemError) {
    TempDir dir;
    const std::string name = dir.file("absent.wav");
    WaveReader wave;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_wave(&wave, name.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + ": No such file or directory\n");
    close_wave(&wave);
}

}  // namespace
