// The encode command with RF64, Wave64 and AIFF inputs through the executable: damaged
// headers give one message naming the file, status 1 and no output; a good file of any
// container gives the FLAC file its WAVE twin gives, under the input's name with .flac.
#include <string>

#include "support/pcm_files.h"
#include "support/support.h"

namespace {

TEST(ContainersCommand, DamagedHeadersTouchNoOutput) {
    const std::string samples(64, '\x11');
    const std::string pcm = comm(2, 16, 16);
    const std::string nan_rate = be_bytes(0x7FFF, 2) + be_bytes(0xC000000000000000, 8);
    const std::string rate_8000_25 = be_bytes(16383 + 12, 2) + be_bytes(uint64_t(32001) << 49, 8);
    const struct {
        const char* name;
        std::string bytes;
        std::string message;  // after "<name>: "
    } cases[] = {
        {"cut.wav", rf64("ds64" + le_bytes(28, 4) + std::string(12, '\0')), "bad ds64 chunk\n"},
        {"short.wav", rf64(riff_chunk("ds64", std::string(24, '\0')) + riff_chunk("fmt ", fmt16())),
         "bad ds64 chunk\n"},
        {"long.w64", w64(w64_chunk("junk", "abc", uint64_t(1) << 40) + w64_chunk("fmt ", fmt16())),
         "a chunk runs past the end of the file\n"},
        {"data.w64", w64(w64_chunk("fmt ", fmt16()) + w64_chunk("data", samples, 1 << 20)),
         "the sample data runs past the end of the file\n"},
        {"tiny.w64", w64(w64_chunk("fmt ", fmt16()) + w64_chunk("data", samples, 23)), "bad chunk size\n"},
        {"none.aiff", form(comm(0, 16, 16) + ssnd(samples)),
         "0 channels, 16 bits, 44100 Hz: not a format FLAC takes\n"},
        {"nan.aiff", form(comm(2, 16, 16, nan_rate) + ssnd(samples)), "bad sample rate in the COMM chunk\n"},
        {"fraction.aiff", form(comm(2, 16, 16, rate_8000_25) + ssnd(samples)), "bad sample rate in the COMM chunk\n"},
        {"ulaw.aifc", form(comm(1, 16, 16, extended(8000), "ulaw") + ssnd(samples), "AIFC"),
         "AIFF-C compression ulaw: not a format FLAC takes\n"},
        {"wide.aiff", form(comm(1, 16, 40) + ssnd(samples)),
         "1 channels, 40 bits, 44100 Hz: not a format FLAC takes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(c.name), c.bytes);
        const RunResult r = run_vurdo({c.name, "-o", "out.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.name + std::string(": ") + c.message);
        EXPECT_FALSE(file_exists(dir.file("out.flac")));
    }
}

// Every container of the same samples encodes to the same FLAC file as the WAVE, through
// a file named for the input and through standard input.
TEST(ContainersCommand, SameSamplesSameFlac) {
    const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, 20000);
    const std::string wave = make_wave(audio);
    const std::string le_samples = wave.substr(44);
    std::string be_samples = le_samples;
    for (size_t i = 0; i + 1 < be_samples.size(); i += 2) std::swap(be_samples[i], be_samples[i + 1]);
    const uint32_t frames = uint32_t(audio.frames());
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"x.rf64",
         rf64(ds64(le_samples.size()) + riff_chunk("fmt ", fmt16()) + riff_chunk("data", le_samples, 0xFFFFFFFF))},
        {"x.bw64",
         rf64(ds64(le_samples.size()) + riff_chunk("fmt ", fmt16()) + riff_chunk("data", le_samples), "BW64")},
        {"x.w64", w64(w64_chunk("fmt ", fmt16()) + w64_chunk("data", le_samples))},
        {"x.aif", form(comm(2, frames, 16) + ssnd(be_samples, 7))},
        {"x.aifc", form(comm(2, frames, 16, extended(44100), "sowt") + ssnd(le_samples), "AIFC")},
    };
    TempDir dir;
    write_file(dir.file("x.wav"), wave);
    ASSERT_EQ(run_vurdo({"-s", "x.wav"}, "", dir.path()).status, 0);
    const std::string expected = read_file(dir.file("x.flac"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other;
        write_file(other.file(c.name), c.bytes);
        const RunResult r = run_vurdo({c.name}, "", other.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string summary = c.name + std::string(": x.flac, 20000 samples, ");
        EXPECT_EQ(r.err.substr(0, summary.size()), summary);
        EXPECT_TRUE(read_file(other.file("x.flac")) == expected);
        const RunResult piped = run_vurdo({"-s", "-", "-o", "piped.flac"}, c.bytes, other.path());
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(read_file(other.file("piped.flac")) == expected);
    }
}

// A stated length beyond anything FLAC holds, in a file that ends long before it: named
// or through standard input, the message says that the data runs past the end.
TEST(ContainersCommand, DataPastTheEndSaysSoThroughAPipeToo) {
    const std::string samples(64, '\x11');
    const uint64_t too_long = uint64_t(1) << 40;  // 2^38 frames of 4 bytes
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"long.rf64", rf64(ds64(too_long) + riff_chunk("fmt ", fmt16()) + riff_chunk("data", samples, 0xFFFFFFFF))},
        {"long.w64", w64(w64_chunk("fmt ", fmt16()) + w64_chunk("data", samples, too_long))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(c.name), c.bytes);
        const RunResult named = run_vurdo({c.name, "-o", "out.flac"}, "", dir.path());
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.err, c.name + std::string(": the sample data runs past the end of the file\n"));
        const RunResult piped = run_vurdo({"-", "-o", "out.flac"}, c.bytes, dir.path());
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "-: the sample data runs past the end of the file\n");
        EXPECT_FALSE(file_exists(dir.file("out.flac")));
    }
}

}  // namespace
