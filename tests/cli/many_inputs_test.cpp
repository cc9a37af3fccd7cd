// -t, -d and --list with -j N and several inputs run up to N inputs at once. Whatever
// the threads do, the streams, the exit status and the files written must be exactly
// those of a one-thread run: each case runs with -j 1 and with -j 2 and -j 4 and compares.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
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

#ifdef _WIN32
const char SEPARATOR = '\\';
#else
const char SEPARATOR = '/';
#endif

// "lib/a/b" as the walk spells it.
std::string walked(std::string name) {
    for (char& c : name) c = c == '/' ? SEPARATOR : c;
    return name;
}

// A library: FLAC files at several depths (a damaged, a cut, a text one among them),
// WAVE and text files beside them, a hidden folder, an empty one and a link to a
// folder above. A folder named to -t, -d or --list is its FLAC files, each folder's
// files byte-wise and then its subfolders; the run is the run of those names given one
// by one, with the link reported first and one line that counts them at the end.
class FolderInputs : public ManyInputs {
protected:
    void SetUp() override {
        ManyInputs::SetUp();
        for (const char* folder : {"lib", "lib/Disc 2", "lib/disc 1", "lib/disc 1/bonus", "lib/.hidden", "lib/empty"}) {
            std::filesystem::create_directory(native_path(dir.file(folder)));
        }
        const struct {
            const char* from;
            const char* to;
        } copies[] = {
            {"b.flac", "lib/z.flac"},
            {"a.flac", "lib/Disc 2/a.FLA"},
            {"damaged.flac", "lib/disc 1/1.flac"},
            {"c.flac", "lib/disc 1/10.flac"},
            {"cut.flac", "lib/disc 1/2.flac"},
            {"text.flac", "lib/disc 1/bonus/t.flac"},
            {"a.flac", "lib/.hidden/h.flac"},
            {"source.wav", "lib/source.wav"},
            {"source.wav", "lib/disc 1/bonus/s.WAV"},
            {"text.flac", "lib/notes.txt"},
        };
        for (const auto& copy : copies) write_file(dir.file(copy.to), read_file(dir.file(copy.from)));
        std::error_code error;
        std::filesystem::create_directory_symlink(native_path(dir.file("lib")), native_path(dir.file("lib/disc 1/up")),
                                                  error);
        linked = !error;
    }

    bool linked = false;
};

// A name beginning with a dot is hidden on POSIX only; Windows walks it as a wildcard
// finds it.
#ifdef _WIN32
const std::vector<std::string> LIBRARY = {
    "lib/z.flac",         "lib/.hidden/h.flac", "lib/Disc 2/a.FLA",       "lib/disc 1/1.flac",
    "lib/disc 1/10.flac", "lib/disc 1/2.flac",  "lib/disc 1/bonus/t.flac"};
const bool HIDDEN_WALKED = true;
#else
const std::vector<std::string> LIBRARY = {"lib/z.flac",         "lib/Disc 2/a.FLA",  "lib/disc 1/1.flac",
                                          "lib/disc 1/10.flac", "lib/disc 1/2.flac", "lib/disc 1/bonus/t.flac"};
const bool HIDDEN_WALKED = false;
#endif

TEST_F(FolderInputs, AFolderIsItsFilesInOrderWithACount) {
    const std::string loop = linked ? walked("lib/disc 1/up") + ": link loop, skipped\n" : "";
    const std::string skipped = linked ? ", 1 folder skipped" : "";
    // Three of them fail to decode, one (a text file) to list.
    const auto count = [&](size_t failed) {
        return "vurdo: " + std::to_string(LIBRARY.size()) + " files found, " + std::to_string(LIBRARY.size() - failed) +
               " passed, " + std::to_string(failed) + " failed" + skipped + "\n";
    };
    const struct {
        std::vector<std::string> options;
        std::string summary;
    } rows[] = {
        {{"-t"}, count(3)},
        {{"--list"}, count(1)},
        {{"-d", "-f"}, count(3)},
        {{"-t", "-s"}, count(3)},
    };
    for (const auto& row : rows) {
        std::vector<std::string> named = row.options;
        for (const std::string& name : LIBRARY) named.push_back(walked(name));
        std::vector<std::string> folder = row.options;
        folder.push_back("lib");
        const Outcome one = run(named, "1", {});
        for (const char* threads : {"1", "2"}) {
            const Outcome walk = run(folder, threads, {});
            EXPECT_EQ(walk.run.status, 1) << row.options[0] << threads;
            EXPECT_EQ(walk.run.out, one.run.out) << row.options[0] << threads;
            EXPECT_EQ(walk.run.err, loop + one.run.err + row.summary) << row.options[0] << threads;
        }
    }
    // Files and folders named together keep their places; a folder with no FLAC file
    // counts none and succeeds; -s leaves out the line of a run that succeeded.
    const RunResult mixed = run_vurdo({"-t", "lib/empty", "a.flac", "lib/Disc 2"}, "", dir.path());
    EXPECT_EQ(mixed.status, 0);
    EXPECT_EQ(mixed.err, std::string("a.flac: ok (60000 samples, 15 frames)\nlib/Disc 2") + SEPARATOR + "a.FLA" +
                             ": ok (60000 samples, 15 frames)\nvurdo: 2 files found, 2 passed, 0 failed\n");
    const RunResult empty = run_vurdo({"-t", "lib/empty"}, "", dir.path());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "vurdo: 0 files found, 0 passed, 0 failed\n");
    const RunResult quiet = run_vurdo({"-t", "-s", "lib/Disc 2/"}, "", dir.path());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

// -d over a folder writes each output beside its input, and -j 2 writes the same files.
TEST_F(FolderInputs, DecodeWritesBesideEachInput) {
    expect_same_as_one_thread({"-d", "-f", "lib"}, {"lib/z.wav", "lib/Disc 2/a.wav", "lib/disc 1/10.wav",
                                                    "lib/disc 1/1.wav", "lib/.hidden/h.wav"});
    EXPECT_EQ(file_exists(dir.file("lib/.hidden/h.wav")), HIDDEN_WALKED);
    ASSERT_EQ(run_vurdo({"-d", "-s", "-f", "a.flac", "-o", "a.wav"}, "", dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("lib/Disc 2/a.wav")), read_file(dir.file("a.wav")));
}

// To encode, a folder is walked only with --recurse, for its PCM files; without it the
// folder stays one input that fails as it always has.
TEST_F(FolderInputs, EncodeWalksOnlyWithRecurse) {
    const RunResult plain = run_vurdo({"-s", "lib"}, "", dir.path());
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, run_vurdo({"-s", "lib/empty"}, "", dir.path()).err.replace(0, 9, "lib"));
    EXPECT_FALSE(file_exists(dir.file("lib/source.flac")));

    const RunResult encoded = run_vurdo({"--recurse", "-s", "lib"}, "", dir.path());
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.err, linked ? walked("lib/disc 1/up") + ": link loop, skipped\n" : "");
    ASSERT_EQ(run_vurdo({"-s", "-f", "source.wav", "-o", "source.flac"}, "", dir.path()).status, 0);
    for (const char* output : {"lib/source.flac", "lib/disc 1/bonus/s.flac"}) {
        EXPECT_EQ(read_file(dir.file(output)), read_file(dir.file("source.flac"))) << output;
    }
    const RunResult again = run_vurdo({"lib", "--recurse"}, "", dir.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("vurdo: 2 files found, 0 passed, 2 failed"), std::string::npos) << again.err;
}

#ifndef _WIN32
// A folder that cannot be listed is named with the system's reason and fails the run;
// the rest of the tree is still walked. Root reads every folder, so as root vurdo runs
// as the user nobody.
TEST_F(FolderInputs, AnUnreadableFolderIsReportedAndFailsTheRun) {
    std::vector<std::string> argv{vurdo_path(), "-t", "lib/Disc 2", "lib/locked"};
    if (geteuid() == 0) {
        if (!have_tool("setpriv")) GTEST_SKIP() << "root lists folders without read permission";
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        std::filesystem::permissions(dir.path(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    }
    std::filesystem::create_directory(dir.file("lib/locked"));
    std::filesystem::permissions(dir.file("lib/locked"), std::filesystem::perms::none);
    const RunResult result = run_process(argv, "", dir.path());
    std::filesystem::permissions(dir.file("lib/locked"), std::filesystem::perms::owner_all);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "lib/locked: Permission denied\nlib/Disc 2/a.FLA: ok (60000 samples, 15 frames)\n"
              "vurdo: 1 file found, 1 passed, 0 failed, 1 folder skipped\n");
}
#endif

}  // namespace
