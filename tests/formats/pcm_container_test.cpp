// The containers beside RIFF/WAVE: RF64 and BW64, Wave64, AIFF and AIFF-C. Each is
// built here byte by byte; the reader must report the same values a WAVE of those
// samples gives, stop at the first sample byte, and refuse damaged headers with one
// message naming the file.
#include <string>
#include <vector>

#include "formats/opened_pcm.h"
#include "formats/wave_reader.h"
#include "support/pcm_files.h"
#include "support/support.h"

namespace {

const std::string SAMPLES = "ABCDEFGHIJKLMNOP";  // four 16-bit stereo frames

TEST(PcmContainers, AcceptedHeaders) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string container;
        uint32_t channels, bits, bytes_per_sample, rate;
        uint64_t frames;
        uint32_t unknown, big_endian, signed_bytes;
        std::string next;
    };
    const std::string fmt = riff_chunk("fmt ", fmt16());
    const std::string junk_table = std::string("JUNK") + le_bytes(6, 8);
    const Case cases[] = {
        {"RF64, data size from ds64", rf64(ds64(16) + fmt + riff_chunk("data", SAMPLES, 0xFFFFFFFF)), "RF64", 2, 16, 2,
         44100, 4, 0, 0, 0, SAMPLES},
        {"BW64", rf64(ds64(8) + fmt + riff_chunk("data", SAMPLES, 0xFFFFFFFF), "BW64"), "BW64", 2, 16, 2, 44100, 2, 0,
         0, 0, SAMPLES},
        {"RF64 with a 32-bit data size", rf64(ds64(0) + fmt + riff_chunk("data", SAMPLES)), "RF64", 2, 16, 2, 44100, 4,
         0, 0, 0, SAMPLES},
        {"RF64 streamed: ds64 left zero", rf64(ds64(0) + fmt + riff_chunk("data", SAMPLES, 0xFFFFFFFF)), "RF64", 2, 16,
         2, 44100, 0, 1, 0, 0, SAMPLES},
        {"RF64 chunk sized by the ds64 table",
         rf64(ds64(16, junk_table, 1) + riff_chunk("JUNK", "junk!!", 0xFFFFFFFF) + fmt + riff_chunk("data", SAMPLES)),
         "RF64", 2, 16, 2, 44100, 4, 0, 0, 0, SAMPLES},
        {"Wave64", w64(w64_chunk("fmt ", fmt16()) + w64_chunk("data", SAMPLES)), "Wave64", 2, 16, 2, 44100, 4, 0, 0, 0,
         SAMPLES},
        {"Wave64 aligns chunks to 8 bytes",
         w64(w64_chunk("junk", "abc") + w64_chunk("fmt ", fmt16(1, 24)) + w64_chunk("data", SAMPLES)), "Wave64", 1, 24,
         3, 44100, 5, 0, 0, 0, SAMPLES},
        {"Wave64 streamed", w64(w64_chunk("fmt ", fmt16()) + w64_chunk("data", SAMPLES, 0x7FFFFFFFFFFFFFFF)), "Wave64",
         2, 16, 2, 44100, 0, 1, 0, 0, SAMPLES},
        {"AIFF", form(comm(2, 4, 16) + ssnd(SAMPLES)), "AIFF", 2, 16, 2, 44100, 4, 0, 1, 1, SAMPLES},
        {"AIFF with a comment chunk, SSND offset and 12 bits",
         form(aiff_chunk("COMT", "odd") + comm(1, 8, 12, extended(8000)) + ssnd(SAMPLES, 5)), "AIFF", 1, 12, 2, 8000, 8,
         0, 1, 1, SAMPLES},
        {"AIFF counts COMM's frames", form(comm(2, 3, 16) + ssnd(SAMPLES)), "AIFF", 2, 16, 2, 44100, 3, 0, 1, 1,
         SAMPLES},
        {"AIFF whose SSND holds fewer frames than COMM says", form(comm(2, 9, 16) + ssnd(SAMPLES)), "AIFF", 2, 16, 2,
         44100, 4, 0, 1, 1, SAMPLES},
        {"AIFF whose COMM says 0 frames: SSND's size counts", form(comm(2, 0, 16) + ssnd(SAMPLES)), "AIFF", 2, 16, 2,
         44100, 4, 0, 1, 1, SAMPLES},
        {"AIFF streamed", form(comm(2, 0, 16) + aiff_chunk("SSND", std::string(8, '\0') + SAMPLES, 0)), "AIFF", 2, 16,
         2, 44100, 0, 1, 1, 1, SAMPLES},
        {"AIFF of 8 bits at 1 Hz", form(comm(1, 16, 8, extended(1)) + ssnd(SAMPLES)), "AIFF", 1, 8, 1, 1, 16, 0, 1, 1,
         SAMPLES},
        {"AIFF zero channels", form(comm(0, 4, 16) + ssnd(SAMPLES)), "AIFF", 0, 16, 2, 44100, 0, 0, 1, 1, SAMPLES},
        {"AIFF-C NONE", form(comm(2, 4, 16, extended(44100), "NONE") + ssnd(SAMPLES), "AIFC"), "AIFF-C", 2, 16, 2,
         44100, 4, 0, 1, 1, SAMPLES},
        {"AIFF-C twos", form(comm(2, 4, 16, extended(44100), "twos") + ssnd(SAMPLES), "AIFC"), "AIFF-C", 2, 16, 2,
         44100, 4, 0, 1, 1, SAMPLES},
        {"AIFF-C sowt", form(comm(2, 4, 16, extended(96000), "sowt") + ssnd(SAMPLES), "AIFC"), "AIFF-C", 2, 16, 2,
         96000, 4, 0, 0, 1, SAMPLES},
        {"AIFF-C in24", form(comm(1, 5, 24, extended(44100), "in24") + ssnd(SAMPLES), "AIFC"), "AIFF-C", 1, 24, 3,
         44100, 5, 0, 1, 1, SAMPLES},
        {"AIFF-C in32", form(comm(1, 4, 32, extended(44100), "in32") + ssnd(SAMPLES), "AIFC"), "AIFF-C", 1, 32, 4,
         44100, 4, 0, 1, 1, SAMPLES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = open_bytes(c.bytes, "in.any");
        ASSERT_EQ(opened.result, 0) << opened.err;
        EXPECT_EQ(opened.wave.container, c.container);
        EXPECT_EQ(opened.wave.channels, c.channels);
        EXPECT_EQ(opened.wave.bits_per_sample, c.bits);
        EXPECT_EQ(opened.wave.bytes_per_sample, c.bytes_per_sample);
        EXPECT_EQ(opened.wave.sample_rate, c.rate);
        EXPECT_EQ(opened.wave.total_frames, c.frames);
        EXPECT_EQ(opened.wave.length_unknown, c.unknown);
        EXPECT_EQ(opened.wave.big_endian, c.big_endian);
        EXPECT_EQ(opened.wave.signed_bytes, c.signed_bytes);
        EXPECT_EQ(opened.next, c.next);
        EXPECT_EQ(opened.err, "");
    }
}

TEST(PcmContainers, DamagedHeadersGiveOneMessage) {
    const std::string fmt = riff_chunk("fmt ", fmt16());
    const std::string data = riff_chunk("data", SAMPLES, 0xFFFFFFFF);
    const std::string w64_fmt = w64_chunk("fmt ", fmt16());
    const std::string pcm = comm(2, 4, 16);
    const std::string bytes_of_nan = be_bytes(0x7FFF, 2) + be_bytes(0xC000000000000000, 8);
    const std::string bytes_of_infinity = be_bytes(0x7FFF, 2) + be_bytes(0x8000000000000000, 8);
    const std::string bytes_of_44100_5 = be_bytes(16383 + 15, 2) + be_bytes(uint64_t(88201) << 47, 8);
    const std::string bytes_of_minus_44100 = be_bytes(0x8000 | (16383 + 15), 2) + be_bytes(uint64_t(44100) << 48, 8);
    const std::string bytes_of_2_to_32 = be_bytes(16383 + 32, 2) + be_bytes(0x8000000000000000, 8);
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"ds64 shorter than its fields", rf64(riff_chunk("ds64", std::string(20, '\0')) + fmt + data),
         "bad ds64 chunk"},
        {"ds64 cut by the end", rf64("ds64" + le_bytes(28, 4) + std::string(10, '\0')), "bad ds64 chunk"},
        {"ds64 table longer than the chunk", rf64(ds64(16, "", 2) + fmt + data), "bad ds64 chunk"},
        {"RF64 chunk past the end", rf64(ds64(16) + riff_chunk("JUNK", "x", 1000) + fmt + data),
         "a chunk runs past the end of the file"},
        {"RF64 chunk of 2^64 - 1 bytes by the ds64 table",
         rf64(ds64(16, "JUNK" + le_bytes(UINT64_MAX, 8), 1) + fmt +
              riff_chunk("JUNK", riff_chunk("data", SAMPLES), 0xFFFFFFFF)),
         "a chunk runs past the end of the file"},
        {"RF64 data past the end", rf64(ds64(1000) + fmt + data), "the sample data runs past the end of the file"},
        {"RF64 without fmt", rf64(ds64(16) + data), "no fmt chunk before the data"},
        {"RF64 float", rf64(ds64(16) + riff_chunk("fmt ", le_bytes(3, 2) + fmt16().substr(2)) + data),
         "not integer PCM"},
        {"RF64 not WAVE", "RF64" + le_bytes(0, 4) + "AVI " + ds64(16), "not a WAVE or FLAC file"},
        {"Wave64 with a wrong WAVE GUID", w64("").replace(28, 1, "x"), "not a WAVE or FLAC file"},
        {"Wave64 cut inside its header", w64("").substr(0, 30), "not a WAVE or FLAC file"},
        {"Wave64 chunk size below its header", w64(w64_chunk("junk", "", 8) + w64_fmt), "bad chunk size"},
        {"Wave64 data size below its header", w64(w64_fmt + w64_chunk("data", SAMPLES, 20)), "bad chunk size"},
        {"Wave64 chunk past the end", w64(w64_chunk("junk", "abc", 1 << 20) + w64_fmt),
         "a chunk runs past the end of the file"},
        {"Wave64 data past the end", w64(w64_fmt + w64_chunk("data", SAMPLES, 0x7000000000000000)),
         "the sample data runs past the end of the file"},
        {"Wave64 fmt too long", w64(w64_chunk("fmt ", fmt16() + std::string(40, '\0'))), "bad fmt chunk"},
        {"Wave64 without data", w64(w64_fmt), "no fmt chunk before the data"},
        {"AIFF rate NaN", form(comm(2, 4, 16, bytes_of_nan) + ssnd(SAMPLES)), "bad sample rate in the COMM chunk"},
        {"AIFF rate infinite", form(comm(2, 4, 16, bytes_of_infinity) + ssnd(SAMPLES)),
         "bad sample rate in the COMM chunk"},
        {"AIFF rate 44100.5", form(comm(2, 4, 16, bytes_of_44100_5) + ssnd(SAMPLES)),
         "bad sample rate in the COMM chunk"},
        {"AIFF rate negative", form(comm(2, 4, 16, bytes_of_minus_44100) + ssnd(SAMPLES)),
         "bad sample rate in the COMM chunk"},
        {"AIFF rate 2^32", form(comm(2, 4, 16, bytes_of_2_to_32) + ssnd(SAMPLES)), "bad sample rate in the COMM chunk"},
        {"AIFF 0 bits", form(comm(2, 4, 0) + ssnd(SAMPLES)), "bad sample size"},
        {"AIFF-C in24 of 16 bits", form(comm(2, 4, 16, extended(44100), "in24") + ssnd(SAMPLES), "AIFC"),
         "bad sample size"},
        {"AIFF-C float", form(comm(2, 4, 32, extended(44100), "fl32") + ssnd(SAMPLES), "AIFC"),
         "AIFF-C compression fl32: not a format FLAC takes"},
        {"AIFF-C with an unprintable type", form(comm(2, 4, 16, extended(44100), std::string("u\0\x01w", 4)), "AIFC"),
         "AIFF-C compression u??w: not a format FLAC takes"},
        {"AIFF-C with an AIFF COMM", form(pcm + ssnd(SAMPLES), "AIFC"), "bad COMM chunk"},
        {"COMM cut short", form(aiff_chunk("COMM", pcm.substr(8, 10))), "bad COMM chunk"},
        {"SSND before COMM", form(ssnd(SAMPLES) + pcm), "no COMM chunk before the SSND chunk"},
        {"SSND offset past its size", form(pcm + aiff_chunk("SSND", be_bytes(9, 4) + be_bytes(0, 4))),
         "bad SSND chunk"},
        {"SSND smaller than its header", form(pcm + aiff_chunk("SSND", "abcd")), "bad SSND chunk"},
        {"SSND past the end", form(comm(2, 100, 16) + aiff_chunk("SSND", be_bytes(0, 8) + SAMPLES, 1000)),
         "the sample data runs past the end of the file"},
        {"AIFF chunk past the end", form(aiff_chunk("COMT", "abc", 100000) + pcm),
         "a chunk runs past the end of the file"},
        {"AIFF without SSND", form(pcm), "no SSND chunk"},
        {"FORM of another kind", form(pcm, "8SVX"), "not a WAVE or FLAC file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = open_bytes(c.bytes, "in.any");
        EXPECT_EQ(opened.result, 1);
        EXPECT_EQ(opened.err, std::string(c.message) + "\n");
    }
}

TEST(PcmContainers, SamplesBecomeTheWaveLayout) {
    struct Case {
        uint32_t bytes_per_sample, big_endian, signed_bytes;
        std::vector<uint8_t> stored, wave;
    };
    const Case cases[] = {
        {2, 1, 1, {0x12, 0x34, 0xFF, 0xFE}, {0x34, 0x12, 0xFE, 0xFF}},
        {3, 1, 1, {0x12, 0x34, 0x56, 0x80, 0x00, 0x01}, {0x56, 0x34, 0x12, 0x01, 0x00, 0x80}},
        {4, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {1, 1, 1, {0x80, 0x00, 0x7F, 0xFF}, {0x00, 0x80, 0xFF, 0x7F}},
        {2, 0, 1, {0x12, 0x34}, {0x12, 0x34}},  // AIFF-C sowt
        {1, 0, 0, {0x80, 0x00}, {0x80, 0x00}},  // WAVE
        {3, 0, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        WaveReader wave{};
        wave.bytes_per_sample = c.bytes_per_sample;
        wave.big_endian = c.big_endian;
        wave.signed_bytes = c.signed_bytes;
        std::vector<uint8_t> bytes = c.stored;
        normalise_samples(&wave, bytes.data(), bytes.size() / c.bytes_per_sample);
        EXPECT_EQ(bytes, c.wave) << c.bytes_per_sample << " bytes, big-endian " << c.big_endian;
    }
}

}  // namespace
