// -t, -d and --list with -j N and several inputs run up to N inputs at once. Whatever
// the threads do, the streams, the exit status and the files written must be exactly
// those of a one-thread run: each case runs with -j 1 and with -j 2 and -j 4 and compares.
#include <string>
#include <vector>

#include "support/support.h"

namespace {

struct Outcome {
    RunResult run;
    std::vector<std::string> files;  // contents of the files the run is expected to write
};

// A directory of FLAC inputs of every kind a library holds: good files of several
// formats, a damaged one (CRC-16 and MD5 failures, decoding goes on), a cut one, one
// that is not FLAC, and one name that does not exist.
class ManyInputs : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            const char* name;
            Audio audio;
        } inputs[] = {
            {"a.flac", make_signal(Signal::Mixed, 2, 16, 44100, 60000, 1)},
            {"b.flac", make_signal(Signal::Chirp, 1, 24, 96000, 50000, 2)},
            {"c.flac", make_signal(Signal::Noise, 3, 8, 22050, 30001, 3)},
            {"damaged.flac", make_signal(Signal::Mixed, 2, 16, 44100, 80000, 4)},
            {"cut.flac", make_signal(Signal::Sine, 2, 16, 44100, 80000, 5)},
        };
        for (const auto& input : inputs) {
            const std::string wave = dir.file("source.wav");
            write_file(wave, make_wave(input.audio));
            const RunResult encoded = run_vurdo({"-f", "-s", "-5", "source.wav", input.name}, "", dir.path());
            ASSERT_EQ(encoded.status, 0) << encoded.err;
        }
        std::string damaged = read_file(dir.file("damaged.flac"));
        for (size_t at = damaged.size() / 2; at < damaged.size() / 2 + 8; ++at) damaged[at] = char(damaged[at] ^ 0x5A);
        write_file(dir.file("damaged.flac"), damaged);
        const std::string cut = read_file(dir.file("cut.flac"));
        write_file(dir.file("cut.flac"), cut.substr(0, cut.size() * 2 / 3));
        write_file(dir.file("text.flac"), "not a FLAC stream");
    }

    Outcome run(std::vector<std::string> arguments, const std::string& threads,
                const std::vector<std::string>& written) {
        for (const std::string& name : written) std::remove(dir.file(name).c_str());
        arguments.insert(arguments.begin(), {"-j", threads});
        Outcome outcome{run_vurdo(arguments, "", dir.path()), {}};
        for (const std::string& name : written) {
            outcome.files.push_back(file_exists(dir.file(name)) ? read_file(dir.file(name)) : "(absent)");
        }
        return outcome;
    }

    // Runs the arguments with -j 1, 2 and 4 and expects the same streams, status and files.
    void expect_same_as_one_thread(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& written = {}) {
        const Outcome one = run(arguments, "1", written);
        EXPECT_EQ(one.run.status, 1) << "the failing inputs fail";
        for (const char* threads : {"2", "4"}) {
            const Outcome many = run(arguments, threads, written);
            EXPECT_EQ(many.run.status, one.run.status) << threads;
            EXPECT_EQ(many.run.out, one.run.out) << threads;
            EXPECT_EQ(many.run.err, one.run.err) << threads;
            EXPECT_EQ(many.files, one.files) << threads;
        }
    }

    TempDir dir;
};

const std::vector<std::string> INPUTS = {"a.flac",   "b.flac",    "missing.flac", "c.flac",
                                         "cut.flac", "text.flac", "damaged.flac", "a.flac"};

TEST_F(ManyInputs, TestGivesTheOneThreadMessagesInInputOrder) {
    std::vector<std::string> arguments = {"-t"};
    arguments.insert(arguments.end(), INPUTS.begin(), INPUTS.end());
    expect_same_as_one_thread(arguments);
    const RunResult result = run_vurdo({"-t", "-j", "2", "a.flac", "b.flac", "damaged.flac"}, "", dir.path());
    EXPECT_EQ(result.err.find("a.flac: ok ("), 0u) << result.err;
    EXPECT_NE(result.err.find(" near sample 36864\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("damaged.flac: FAILED ("), std::string::npos) << result.err;
}

TEST_F(ManyInputs, ListGivesTheOneThreadOutput) {
    std::vector<std::string> arguments = {"--list"};
    arguments.insert(arguments.end(), INPUTS.begin(), INPUTS.end());
    expect_same_as_one_thread(arguments);
}

TEST_F(ManyInputs, DecodeWritesTheSameFiles) {
    std::vector<std::string> arguments = {"-d", "-f"};
    arguments.insert(arguments.end(), INPUTS.begin(), INPUTS.end());
    expect_same_as_one_thread(arguments, {"a.wav", "b.wav", "c.wav", "cut.wav", "damaged.wav", "text.wav"});
    expect_same_as_one_thread({"-d", "--raw", "--skip", "1000", "a.flac", "b.flac", "cut.flac", "text.flac"},
                              {"a.raw", "b.raw", "cut.raw"});
}

// Inputs whose outputs meet run one after the other: without -f the second finds the
// first's output; with -f the last one's output stays, whole.
TEST_F(ManyInputs, DecodeInputsSharingAnOutputRunInOrder) {
    write_file(dir.file("b.fla"), read_file(dir.file("b.flac")));
    write_file(dir.file("b.FLAC"), read_file(dir.file("a.flac")));
    expect_same_as_one_thread({"-d", "b.flac", "b.fla", "b.FLAC", "text.flac"}, {"b.wav"});
    expect_same_as_one_thread({"-d", "-f", "b.flac", "b.fla", "b.FLAC", "a.flac", "text.flac"}, {"b.wav", "a.wav"});
}

// A FLAC file named x.wav is decoded to its own name (and refused there): the run must
// not wait for the input to finish before it starts.
TEST_F(ManyInputs, AnInputNamedLikeItsOutputDoesNotWaitForItself) {
    write_file(dir.file("song.wav"), read_file(dir.file("a.flac")));
    expect_same_as_one_thread({"-d", "song.wav", "text.flac"}, {"song.wav"});
    expect_same_as_one_thread({"-d", "-f", "song.wav", "b.flac", "text.flac"}, {"song.wav", "b.wav"});
}

TEST_F(ManyInputs, StandardInputIsReadOnce) {
    const std::string stream = read_file(dir.file("a.flac"));
    const RunResult one = run_vurdo({"-t", "-j", "1", "-", "b.flac", "-"}, stream, dir.path());
    const RunResult two = run_vurdo({"-t", "-j", "2", "-", "b.flac", "-"}, stream, dir.path());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.err, one.err);
}

// With one input -j stays the encoder's thread count, and the summary is the usual one.
TEST_F(ManyInputs, OneInputKeepsTheUsualRun) {
    const RunResult result = run_vurdo({"-t", "-j", "4", "a.flac"}, "", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "a.flac: ok (60000 samples, 15 frames)\n");
}

}  // namespace
