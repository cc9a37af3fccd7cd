// -t and -d with -j N and one input decode the frames on a thread of their own. Whatever
// the threads do, the streams, the exit status and the bytes written must be exactly those
// of a one-thread run: every case runs through the executable with -j 1, 2 and 3 and
// compares. The inputs cover the packings (16, 24 and 32 bits, WAVE's unsigned 8-bit
// bytes, 12 bits shifted up) and the failures a decode goes on through or stops at.
#include <string>
#include <vector>

#include "decoder/decoder_fixture.h"
#include "support/support.h"

namespace {

constexpr uint32_t BLOCK = 1152;
constexpr size_t FRAMES = 40;
constexpr size_t SAMPLES = BLOCK * FRAMES + 100;  // a short last frame

struct Outcome {
    RunResult run;
    std::string written;  // the output file, or "(absent)"
};

class DecodeThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        const struct {
            const char* name;
            Audio audio;
        } inputs[] = {
            {"good.flac", make_signal(Signal::Mixed, 2, 16, 44100, SAMPLES, 1)},
            {"hires.flac", make_signal(Signal::Chirp, 2, 24, 96000, SAMPLES, 2)},
            {"eight.flac", make_signal(Signal::Noise, 3, 8, 22050, SAMPLES, 3)},
            {"twelve.flac", make_signal(Signal::Sine, 1, 12, 8000, SAMPLES, 4)},
            {"wide.flac", make_signal(Signal::Mixed, 2, 32, 48000, SAMPLES, 5)},
        };
        for (const auto& input : inputs) {
            write_file(dir->file("source.wav"), make_wave(input.audio));
            const RunResult encoded = run_vurdo(
                {"-f", "-s", "-5", "-b", std::to_string(BLOCK), "source.wav", "-o", input.name}, "", dir->path());
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            sources.push_back(make_wave(input.audio));
        }
        const std::string good = read_file(dir->file("good.flac"));
        const std::vector<size_t> starts = frame_starts(good, BLOCK);
        ASSERT_EQ(starts.size(), FRAMES + 2);
        // A damaged frame 10 (and then the MD5).
        std::string crc = good;
        crc[(starts[10] + starts[11]) / 2] ^= 0x21;
        write_file(dir->file("crc.flac"), crc);
        // The second half of frame 10 gone: a damaged frame, the next one found again.
        write_file(dir->file("cut-frame.flac"),
                   good.substr(0, (starts[10] + starts[11]) / 2) + good.substr(starts[11]));
        // Frame 12's sync code destroyed: the frame is passed over unnamed.
        std::string header = good;
        header[starts[12]] = 0;
        write_file(dir->file("header.flac"), header);
        // The file ends inside frame 30: the stream ends early.
        write_file(dir->file("truncated.flac"), good.substr(0, (starts[30] + starts[31]) / 2));
        // Frames 20 to 24 cut out whole.
        write_file(dir->file("gap.flac"), good.substr(0, starts[20]) + good.substr(starts[25]));
        // Every frame right, the MD5 in STREAMINFO wrong.
        std::string md5 = good;
        md5[8 + 18 + 5] ^= 0x01;
        write_file(dir->file("md5.flac"), md5);
    }

    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // Runs the arguments (INPUT replaced by the input's name) with -j threads; the output
    // file out.wav or out.raw is removed first and read afterwards.
    static Outcome run(std::vector<std::string> arguments, const std::string& input, const std::string& threads) {
        std::string output;
        for (std::string& a : arguments) {
            if (a == "INPUT") a = input;
            if (a == "out.wav" || a == "out.raw") output = a;
        }
        if (!output.empty()) std::remove(native_path(dir->file(output)).string().c_str());
        arguments.insert(arguments.begin(), {"-j", threads});
        Outcome outcome{run_vurdo(arguments, "", dir->path()), "(absent)"};
        if (!output.empty() && file_exists(dir->file(output))) outcome.written = read_file(dir->file(output));
        return outcome;
    }

    inline static TempDir* dir = nullptr;
    inline static std::vector<std::string> sources;  // the WAVE files the good inputs were encoded from
};

const std::vector<std::string> INPUTS = {"good.flac",      "hires.flac", "eight.flac",     "twelve.flac",
                                         "wide.flac",      "crc.flac",   "cut-frame.flac", "header.flac",
                                         "truncated.flac", "gap.flac",   "md5.flac"};

const std::vector<std::vector<std::string>> RUNS = {
    {"-t", "INPUT"},
    {"-t", "--until", "20000", "INPUT"},
    {"-t", "--skip", "3000", "INPUT"},
    {"-d", "INPUT", "-o", "out.wav"},
    {"-d", "--raw", "INPUT", "-o", "out.raw"},
    {"-d", "-F", "INPUT", "-o", "out.wav"},
    {"-d", "-F", "--raw", "INPUT", "-o", "-"},
    {"-d", "--skip", "5000", "--until", "30000", "INPUT", "-o", "out.wav"},
    {"-d", "--until", "1000000", "INPUT", "-o", "out.wav"},
    {"-d", "-s", "INPUT", "-o", "-"},
    {"-d", "--no-md5", "INPUT", "-o", "out.wav"},
};

TEST_F(DecodeThreads, EveryRunIsTheOneThreadRun) {
    for (const std::string& input : INPUTS) {
        for (const std::vector<std::string>& arguments : RUNS) {
            std::string shown = input;
            for (const std::string& a : arguments) shown += " " + a;
            const Outcome one = run(arguments, input, "1");
            for (const char* threads : {"2", "3"}) {
                const Outcome many = run(arguments, input, threads);
                EXPECT_EQ(many.run.status, one.run.status) << shown << " -j " << threads;
                EXPECT_EQ(many.run.err, one.run.err) << shown << " -j " << threads;
                EXPECT_TRUE(many.run.out == one.run.out) << shown << " -j " << threads;
                EXPECT_TRUE(many.written == one.written) << shown << " -j " << threads;
            }
        }
    }
}

#ifndef _WIN32
// A decode that fails to write stops at once, also when its input is a pipe that stays
// open: the frames are then decoded in one thread (the input is read to its end only
// when the run needs it). Ten frames: fewer than the threads' ring holds.
TEST_F(DecodeThreads, FailedWriteDoesNotWaitForAnOpenPipe) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    write_file(dir->file("ten.wav"), make_wave(make_signal(Signal::Noise, 2, 16, 44100, 4096 * 10, 6)));
    ASSERT_EQ(run_vurdo({"-f", "-s", "-b", "4096", "ten.wav", "-o", "ten.flac"}, "", dir->path()).status, 0);
    const std::string command =
        std::string("(cat ten.flac; sleep 3) | timeout 2 '") + VURDO_EXE + "' -j 2 -f -d - -o /dev/full; echo $?";
    const RunResult r = run_process({"sh", "-c", command}, "", dir->path());
    EXPECT_EQ(r.out, "1\n") << r.err;
}
#endif

// The table compares threads with one thread; here the threads' own output is the audio.
TEST_F(DecodeThreads, DecodeGivesTheEncodedAudio) {
    const char* good[] = {"good.flac", "hires.flac", "eight.flac", "twelve.flac", "wide.flac"};
    for (size_t i = 0; i < 5; ++i) {
        const Outcome outcome = run({"-d", "INPUT", "-o", "out.wav"}, good[i], "2");
        EXPECT_EQ(outcome.run.status, 0) << good[i] << outcome.run.err;
        EXPECT_TRUE(outcome.written == sources[i]) << good[i];
    }
    const Outcome damaged = run({"-t", "INPUT"}, "crc.flac", "2");
    EXPECT_EQ(damaged.run.status, 1);
    EXPECT_EQ(damaged.run.err,
              "crc.flac: damaged frame near sample 11520\n"
              "crc.flac: MD5 of the audio differs from STREAMINFO near sample 46080\n"
              "crc.flac: FAILED (45028 samples, 40 frames)\n");
}

#ifndef _WIN32
// A write that fails (the file size limit) ends the decode with the one-thread messages.
TEST_F(DecodeThreads, WriteErrorStopsAsInOneThread) {
    RunResult results[2];
    const char* threads[] = {"1", "2"};
    for (int i = 0; i < 2; ++i) {
        results[i] = run_process(
            {"sh", "-c", "ulimit -f 40; exec \"$0\" -j \"$1\" -d -f good.flac -o big.wav", vurdo_path(), threads[i]},
            "", dir->path());
    }
    EXPECT_EQ(results[0].status, 1) << results[0].err;
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].err, results[0].err);
}
#endif

}  // namespace
