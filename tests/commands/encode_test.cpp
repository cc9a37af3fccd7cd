// The encode command through the executable: refused inputs and their messages, the
// output that is never touched without -f, failures that never pass for success, the
// in-place path, the summary line and the provisional header of a streamed encode.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "decoder/decoder_fixture.h"
#include "support/pcm_files.h"
#include "support/support.h"

namespace {

std::string fmt(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t container_bits) {
    const std::string body = le_bytes(tag, 2) + le_bytes(channels, 2) + le_bytes(rate, 4) + le_bytes(0, 4) +
                             le_bytes(0, 2) + le_bytes(container_bits, 2);
    return riff_chunk("fmt ", body, uint32_t(body.size()));
}

std::string fmt_extensible(uint32_t channels, uint32_t container_bits, uint32_t valid_bits) {
    const std::string body = le_bytes(0xFFFE, 2) + le_bytes(channels, 2) + le_bytes(44100, 4) + le_bytes(0, 4) +
                             le_bytes(0, 2) + le_bytes(container_bits, 2) + le_bytes(22, 2) + le_bytes(valid_bits, 2) +
                             le_bytes(0, 4) + le_bytes(1, 2) + std::string(14, '\0');
    return riff_chunk("fmt ", body, uint32_t(body.size()));
}

std::string stereo16(size_t frames) { return make_wave(make_signal(Signal::Sine, 2, 16, 44100, frames)); }

uint64_t be_value(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// STREAMINFO's 36-bit total sample count.
uint64_t streaminfo_total(const std::string& flac) { return be_value(flac, 8 + 13, 5) & 0xFFFFFFFFF; }

TEST(EncodeCommand, RefusedWaveInputsTouchNoOutput) {
    const std::string data = riff_chunk("data", std::string(16, '\0'), 16);
    const struct {
        const char* what;
        std::string bytes;
        std::string message;  // after "in.wav: "
    } cases[] = {
        {"empty", "", "not a WAVE or FLAC file\n"},
        {"FLAC under a WAVE name", "fLaC" + std::string(60, '\0'), "not a WAVE or FLAC file\n"},
        {"no fmt", riff(data), "no fmt chunk before the data\n"},
        {"fmt only", riff(fmt(1, 2, 44100, 16)), "no fmt chunk before the data\n"},
        {"fmt too short", riff(riff_chunk("fmt ", std::string(14, '\0'), 14)), "bad fmt chunk\n"},
        {"float", riff(fmt(3, 2, 44100, 32) + data), "not integer PCM\n"},
        {"bad size", riff(fmt_extensible(2, 16, 17) + data), "bad sample size\n"},
        {"nine channels", riff(fmt(1, 9, 44100, 16) + data),
         "9 channels, 16 bits, 44100 Hz: not a format FLAC takes\n"},
        {"zero channels", riff(fmt(1, 0, 44100, 16) + data),
         "0 channels, 16 bits, 44100 Hz: not a format FLAC takes\n"},
        {"rate 0", riff(fmt(1, 2, 0, 16) + data), "2 channels, 16 bits, 0 Hz: not a format FLAC takes\n"},
        {"3 bits", riff(fmt_extensible(1, 8, 3) + data), "1 channels, 3 bits, 44100 Hz: not a format FLAC takes\n"},
        {"64-bit containers", riff(fmt_extensible(1, 64, 24) + data),
         "1 channels, 24 bits, 44100 Hz: not a format FLAC takes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("in.wav"), c.bytes);
        const RunResult r = run_vurdo({"in.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "in.wav: " + c.message);
        EXPECT_FALSE(file_exists(dir.file("in.flac")));
    }
}

TEST(EncodeCommand, ExistingOutputNeedsForce) {
    TempDir dir;
    write_file(dir.file("in.wav"), stereo16(1000));
    write_file(dir.file("in.flac"), "precious");
    RunResult r = run_vurdo({"in.wav"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.flac exists (-f to overwrite)\n");
    EXPECT_EQ(read_file(dir.file("in.flac")), "precious");
    r = run_vurdo({"-f", "-s", "in.wav"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("in.flac")).substr(0, 4), "fLaC");
}

// A failed encode leaves nothing that looks like a result: a new output is removed, and
// an existing one that -f replaces stays as it was; the worker pool's threads (-j) end
// the same way, several jobs into the stream.
TEST(EncodeCommand, DataEndingEarlyFailsAndLeavesNoOutput) {
    TempDir dir;
    std::string wave = stereo16(150000);
    wave.resize(wave.size() - 4 * 20000);  // the data chunk still says 150000 frames
    write_file(dir.file("in.wav"), wave);
    const std::string failed = "in.wav: the data ends early\nin.wav: write or read error\n";
    for (const char* threads : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("-j ") + threads);
        RunResult r = run_vurdo({"-j", threads, "in.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failed + "in.flac: not written\n");
        EXPECT_FALSE(file_exists(dir.file("in.flac")));
        // A second run needs no -f.
        r = run_vurdo({"-j", threads, "in.wav"}, "", dir.path());
        EXPECT_EQ(r.err, failed + "in.flac: not written\n");

        write_file(dir.file("old.flac"), "the old file");
        r = run_vurdo({"-j", threads, "-f", "in.wav", "old.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failed + "old.flac: not written\n");
        EXPECT_EQ(read_file(dir.file("old.flac")), "the old file");
        EXPECT_FALSE(file_exists(dir.file("old.flac.vurdo-tmp")));
    }
}

// Outputs that are not regular files are written directly, never removed or renamed over.
TEST(EncodeCommand, OutputsThatAreNotFilesAreWrittenDirectly) {
    TempDir dir;
    write_file(dir.file("in.wav"), stereo16(1000));
    RunResult r = run_vurdo({"-s", "-f", "in.wav", "-o", "/dev/null"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists("/dev/null.vurdo-tmp"));
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The failed write names the file and the system's reason before the input's line,
    // also when the worker pool's jobs are being written.
    write_file(dir.file("long.wav"), stereo16(200000));
    for (const char* threads : {"1", "2"}) {
        r = run_vurdo({"-j", threads, "-f", "-o", "/dev/full", "long.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err, "/dev/full: No space left on device\nlong.wav: write or read error\n") << threads;
    }
    // An input that ends early a few seconds in, inside what the pool has read ahead when
    // the first write fails: one thread never reads that far, and neither do the threads.
    std::string cut = make_wave(make_signal(Signal::Noise, 2, 16, 44100, 200000));  // frames larger than the buffers
    cut.resize(cut.size() - 4 * 100000);
    write_file(dir.file("cut.wav"), cut);
    // To standard output, what reaches it before the failure is the same too.
    std::string piped;
    for (const char* threads : {"1", "2", "3"}) {
        r = run_vurdo({"-j", threads, "-f", "-o", "/dev/full", "cut.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err, "/dev/full: No space left on device\ncut.wav: write or read error\n") << threads;
        r = run_vurdo({"-j", threads, "-0", "cut.wav", "-o", "-"}, "", dir.path());
        EXPECT_EQ(r.status, 1) << threads;
        if (piped.empty()) piped = r.out;
        EXPECT_TRUE(r.out == piped) << threads << ": " << r.out.size() << " bytes, not " << piped.size();
    }
    EXPECT_GT(piped.size(), 65536u);
    r = run_vurdo({"-f", "-o", "/dev/full", "in.wav"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full: No space left on device\n/dev/full: write error\n");
}

// A FLAC input whose decoded samples leave its width (a left-side frame whose right
// channel comes out one bit too wide) fails the encode in the call that brings them, with
// any number of threads: never cut to the width, never reported later as another error.
TEST(EncodeCommand, DecodedSampleOutOfRangeFailsWithEveryThreadCount) {
    constexpr uint32_t BLOCK = 4096, FRAMES = 40, BAD_FRAME = 30;
    for (const uint32_t bits : {16u, 12u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        std::string stream = stream_start(2, bits, BLOCK, uint64_t(BLOCK) * FRAMES, BLOCK);
        const int32_t top = (1 << (bits - 1)) - 1;
        for (uint32_t f = 0; f < FRAMES; ++f) {
            BitSink s = frame_header({false, 0, BLOCK, 9, 8, bits == 16 ? 4u : 2u, f});  // left-side
            s.put(0x02, 8);                                                              // verbatim, the left channel
            for (uint32_t i = 0; i < BLOCK; ++i)
                s.put_signed(f == BAD_FRAME && i == 7 ? top : int32_t(i % 200) - 100, bits);
            s.put(0x02, 8);  // verbatim, the side channel, one bit wider: right = left - side
            for (uint32_t i = 0; i < BLOCK; ++i) s.put_signed(f == BAD_FRAME && i == 7 ? -top - 1 : 0, bits + 1);
            stream += finish_frame(s);
        }
        TempDir dir;
        write_file(dir.file("in.flac"), stream);
        for (const char* threads : {"1", "2", "3"}) {
            const RunResult r = run_vurdo({"-j", threads, "in.flac", "-o", "out.flac"}, "", dir.path());
            EXPECT_EQ(r.status, 1) << threads;
            EXPECT_EQ(r.err, "in.flac: write or read error\nout.flac: not written\n") << threads;
            EXPECT_FALSE(file_exists(dir.file("out.flac"))) << threads;
        }
    }
}

TEST(EncodeCommand, OutputThatIsTheInputNeedsForceToo) {
    TempDir dir;
    const std::string wave = stereo16(1000);
    write_file(dir.file("in.wav"), wave);
    const RunResult r = run_vurdo({"-o", "./in.wav", "in.wav"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "./in.wav exists (-f to overwrite)\n");
    EXPECT_EQ(read_file(dir.file("in.wav")), wave);
    EXPECT_FALSE(file_exists(dir.file("in.wav.vurdo-tmp")));
}

TEST(EncodeCommand, FailedInPlaceEncodeKeepsTheOriginal) {
    TempDir dir;
    std::string wave = stereo16(50000);
    wave.resize(wave.size() - 1000);
    write_file(dir.file("in.wav"), wave);
    write_file(dir.file("in.wav.vurdo-tmp"), "left over");
    const RunResult r = run_vurdo({"-f", "-o", "./in.wav", "in.wav"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.wav: the data ends early\nin.wav: write or read error\n./in.wav: not written\n");
    EXPECT_EQ(read_file(dir.file("in.wav")), wave);
    EXPECT_FALSE(file_exists(dir.file("in.wav.vurdo-tmp")));
}

TEST(EncodeCommand, InPlaceEncodeReplacesThroughTheTemporaryFile) {
    TempDir dir;
    write_file(dir.file("in.wav"), stereo16(10000));
    write_file(dir.file("in.wav.vurdo-tmp"), "left over");
    const RunResult r = run_vurdo({"-f", "-s", "-o", "in.wav", "in.wav"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("in.wav")).substr(0, 4), "fLaC");
    EXPECT_FALSE(file_exists(dir.file("in.wav.vurdo-tmp")));
}

// Whatever sits at the temporary name before a run (an earlier run's leftover, a hard
// link to another file, on POSIX a symbolic link) is removed, never written through: the
// other file keeps its bytes, for every writer that replaces a file.
TEST(EncodeCommand, ReplacingNeverWritesThroughTheTemporaryName) {
    TempDir dir;
    write_file(dir.file("in.wav"), stereo16(10000));
    ASSERT_EQ(run_vurdo({"-s", "--no-padding", "in.wav", "-o", "x.flac"}, "", dir.path()).status, 0);
    const struct {
        std::vector<std::string> arguments;
        std::string temporary;
    } runs[] = {
        {{"-s", "-f", "in.wav", "-o", "x.flac"}, "x.flac.vurdo-tmp"},
        {{"-s", "-f", "x.flac"}, "x.flac.vurdo-tmp"},
        {{"-s", "--add-replay-gain", "x.flac"}, "x.flac.vurdo-tmp"},
    };
    std::vector<std::string> kinds = {"leftover", "hard link"};
#ifndef _WIN32
    kinds.push_back("symbolic link");
#endif
    for (const auto& run : runs) {
        for (const std::string& kind : kinds) {
            const std::string shown = run.arguments[run.arguments.size() - 1] + " " + run.arguments[1] + " " + kind;
            write_file(dir.file("victim.txt"), "victim");
            const auto victim = native_path(dir.file("victim.txt"));
            const auto temporary = native_path(dir.file(run.temporary));
            std::error_code error;
            if (kind == "leftover") write_file(dir.file(run.temporary), "left over");
            if (kind == "hard link") std::filesystem::create_hard_link(victim, temporary, error);
            if (kind == "symbolic link") std::filesystem::create_symlink("victim.txt", temporary, error);
            if (error) {
                ADD_FAILURE() << shown << ": " << error.message();
                continue;
            }
            const RunResult r = run_vurdo(run.arguments, "", dir.path());
            EXPECT_EQ(r.status, 0) << shown << r.err;
            EXPECT_TRUE(read_file(dir.file("victim.txt")) == "victim") << shown;  // not a dump of a FLAC file
            EXPECT_FALSE(file_exists(dir.file(run.temporary))) << shown;
            EXPECT_EQ(read_file(dir.file("x.flac")).substr(0, 4), "fLaC") << shown;
            // No padding again, so that the tags rewrite the whole file.
            ASSERT_EQ(run_vurdo({"-s", "-f", "--no-padding", "in.wav", "-o", "x.flac"}, "", dir.path()).status, 0);
        }
    }
}

TEST(EncodeCommand, SummaryLineGivesTheShareOfThePcm) {
    TempDir dir;
    write_file(dir.file("in.wav"), stereo16(44100));
    const RunResult r = run_vurdo({"in.wav", "out.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const double size = double(read_file(dir.file("out.flac")).size());
    char expected[128];
    std::snprintf(expected, sizeof expected, "in.wav: out.flac, 44100 samples, %.2f%% of the PCM\n",
                  size * 100 / 176400);
    EXPECT_EQ(r.err, expected);
    // The worked number: 100000 bytes for 44100 16-bit stereo frames.
    std::snprintf(expected, sizeof expected, "%.2f%%", 100000.0 * 100 / 176400);
    EXPECT_STREQ(expected, "56.69%");
}

TEST(EncodeCommand, StandardInputToStandardOutputKeepsTheProvisionalHeader) {
    const std::string wave = stereo16(20000);
    const RunResult r = run_vurdo({"-o", "-", "-"}, wave);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "-: -, 20000 samples, " + r.err.substr(r.err.find(", 20000 samples, ") + 17));
    ASSERT_GE(r.out.size(), 42u);
    EXPECT_EQ(r.out.substr(0, 4), "fLaC");
    EXPECT_EQ(streaminfo_total(r.out), 20000u);
    EXPECT_EQ(be_value(r.out, 8 + 4, 6), 0u);                    // frame sizes not known
    EXPECT_EQ(r.out.substr(8 + 18, 16), std::string(16, '\0'));  // MD5 not set
    // VORBIS_COMMENT then PADDING: no seek table on a stream.
    size_t at = 42;
    std::string types;
    for (;;) {
        const uint8_t header = uint8_t(r.out[at]);
        types += std::to_string(header & 0x7F) + " ";
        at += 4 + be_value(r.out, at + 1, 3);
        if (header & 0x80) break;
    }
    EXPECT_EQ(types, "4 1 ");
}

TEST(EncodeCommand, UnknownLengthGetsTheRealCountAndNoSeekTable) {
    TempDir dir;
    std::string wave = stereo16(30000);
    const size_t data_size_at = wave.find("data") + 4;
    wave.replace(data_size_at, 4, le_bytes(0xFFFFFFFF, 4));
    write_file(dir.file("in.wav"), wave);
    const RunResult r = run_vurdo({"-s", "in.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string flac = read_file(dir.file("in.flac"));
    EXPECT_EQ(streaminfo_total(flac), 30000u);
    EXPECT_EQ(uint8_t(flac[42 + 4 + be_value(flac, 43, 3)]) & 0x7F, 1);  // PADDING follows VORBIS_COMMENT
}

}  // namespace
