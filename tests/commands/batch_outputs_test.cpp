// --output-dir, --keep-time and --delete-input through the executable: where outputs
// land and under which names, the refused combinations, the outputs' times, and the
// inputs that go only after a written, verified and committed output (and stay when
// anything fails, with the reason).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/support.h"

namespace {

namespace fs = std::filesystem;

std::string short_wave(uint32_t seed) { return make_wave(make_signal(Signal::Noise, 2, 16, 44100, 44100, seed)); }

// The names in a folder, sorted: what a run created there, and nothing else.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(native_path(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// a.wav and b.wav, their FLAC files in flacs/, and an empty folder out/.
void make_inputs(const TempDir& dir) {
    write_file(dir.file("a.wav"), short_wave(1));
    write_file(dir.file("b.wav"), short_wave(2));
    fs::create_directory(native_path(dir.file("flacs")));
    fs::create_directory(native_path(dir.file("out")));
    ASSERT_EQ(run_vurdo({"-s", "--output-dir", "flacs", "a.wav", "b.wav"}, "", dir.path()).status, 0);
}

TEST(BatchOutputs, OutputsLandInTheFolderUnderTheirOwnNames) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> created;  // in out/
        std::vector<std::string> equal;    // pairs: out/ file, the file it must equal
    } runs[] = {
        {{"--output-dir", "out", "a.wav", "b.wav"}, {"a.flac", "b.flac"}, {"a.flac", "flacs/a.flac"}},
        {{"--output-dir=out/", "*.wav"}, {"a.flac", "b.flac"}, {"b.flac", "flacs/b.flac"}},
        // Without the folder, a.wav b.flac would name b.flac the output of a.wav.
        {{"--output-dir", "out", "a.wav", "flacs/b.flac"}, {"a.flac", "b.flac"}, {"a.flac", "flacs/a.flac"}},
        {{"-d", "--output-dir", "out", "flacs/a.flac", "flacs/b.flac"}, {"a.wav", "b.wav"}, {"b.wav", "b.wav"}},
        {{"-d", "--output-dir", "out", "flacs/*.flac"}, {"a.wav", "b.wav"}, {"a.wav", "a.wav"}},
        {{"-d", "--raw", "--output-dir", "out", "flacs/a.flac"}, {"a.raw"}, {}},
    };
    for (const auto& run : runs) {
        TempDir dir;
        make_inputs(dir);
        std::vector<std::string> arguments = run.arguments;
        arguments.insert(arguments.begin(), "-s");
        const RunResult r = run_vurdo(arguments, "", dir.path());
        const std::string shown = run.arguments[0] + " " + run.arguments[1];
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(r.err, "") << shown;
        EXPECT_EQ(entries(dir.file("out")), run.created) << shown;
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.wav", "b.wav", "flacs", "out"})) << shown;
        for (size_t i = 0; i + 1 < run.equal.size(); i += 2) {
            EXPECT_EQ(read_file(dir.file("out/" + run.equal[i])), read_file(dir.file(run.equal[i + 1])))
                << shown << " " << run.equal[i];
        }
    }
}

TEST(BatchOutputs, RefusedCombinationsWriteNothing) {
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--output-dir", "missing", "a.wav"}, "vurdo: --output-dir missing: No such file or directory\n"},
        {{"--output-dir", "a.wav", "b.wav"}, "vurdo: --output-dir a.wav: Not a directory\n"},
        {{"-d", "--output-dir=missing", "flacs/a.flac"}, "vurdo: --output-dir missing: No such file or directory\n"},
        {{"-o", "x.flac", "--output-dir", "out", "a.wav"}, "vurdo: -o and --output-dir do not go together\n"},
        {{"a.wav", "--output-dir"}, "vurdo: unknown option --output-dir (vurdo --help)\n"},
        {{"-t", "--delete-input", "flacs/a.flac"},
         "vurdo: --delete-input goes with encoding and -d, not -t, --list or --add-replay-gain\n"},
        {{"--list", "--delete-input", "flacs/a.flac"},
         "vurdo: --delete-input goes with encoding and -d, not -t, --list or --add-replay-gain\n"},
        {{"--delete-input", "--add-replay-gain", "flacs/a.flac"},
         "vurdo: --delete-input goes with encoding and -d, not -t, --list or --add-replay-gain\n"},
        {{"-d", "--delete-input", "--skip", "10", "flacs/a.flac"},
         "vurdo: --delete-input decodes whole files with every check: not with --skip, --until, --no-md5 or "
         "--no-crc\n"},
        {{"-d", "--delete-input", "--no-md5", "flacs/a.flac"},
         "vurdo: --delete-input decodes whole files with every check: not with --skip, --until, --no-md5 or "
         "--no-crc\n"},
    };
    TempDir dir;
    make_inputs(dir);
    for (const auto& c : cases) {
        const RunResult r = run_vurdo(c.arguments, "", dir.path());
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.wav", "b.wav", "flacs", "out"})) << c.err;
        EXPECT_EQ(entries(dir.file("flacs")), (std::vector<std::string>{"a.flac", "b.flac"})) << c.err;
        EXPECT_TRUE(entries(dir.file("out")).empty()) << c.err;
    }
}

#ifndef _WIN32
// Creating a file in the folder is refused: each input fails with the output's name
// (which holds the folder's) and stays. Root passes permission bits, not /sys.
TEST(BatchOutputs, UnwritableFolderFailsEachInputAndKeepsIt) {
    TempDir dir;
    make_inputs(dir);
    std::string folder = "out";
    if (geteuid() == 0) {
        if (!fs::is_directory("/sys")) GTEST_SKIP() << "root ignores permission bits, and there is no /sys";
        folder = "/sys";
    } else {
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0500), 0);
    }
    const RunResult r = run_vurdo({"-s", "--delete-input", "--output-dir", folder, "a.wav", "b.wav"}, "", dir.path());
    chmod(dir.file("out").c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, folder + "/a.flac: Permission denied\na.wav: not deleted\n" + folder +
                         "/b.flac: Permission denied\nb.wav: not deleted\n");
    EXPECT_TRUE(file_exists(dir.file("a.wav")));
    EXPECT_TRUE(file_exists(dir.file("b.wav")));
    EXPECT_TRUE(entries(dir.file("out")).empty());
}
#endif

TEST(BatchOutputs, KeepTimeGivesTheOutputItsInputsTime) {
    TempDir dir;
    make_inputs(dir);
    // Whole seconds, which every file system and runtime keeps.
    const fs::file_time_type old_time = std::chrono::floor<std::chrono::seconds>(
        fs::last_write_time(native_path(dir.file("a.wav"))) - std::chrono::hours(1000));
    for (const std::string name : {"a.wav", "flacs/a.flac"}) fs::last_write_time(native_path(dir.file(name)), old_time);
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        bool kept;
    } runs[] = {
        {{"--keep-time", "--output-dir", "out", "a.wav"}, "out/a.flac", true},
        {{"--output-dir", "out", "a.wav"}, "out/a.flac", false},
        // The album's tags are written after the last encode, and the time given back.
        {{"--keep-time", "--replay-gain", "--output-dir", "out", "a.wav", "b.wav"}, "out/a.flac", true},
        {{"--keep-time", "--replay-gain", "a.wav", "-o", "out/a.flac"}, "out/a.flac", true},
        {{"--keep-time", "-d", "flacs/a.flac", "-o", "out/a.wav"}, "out/a.wav", true},
        {{"-d", "flacs/a.flac", "-o", "out/a.wav"}, "out/a.wav", false},
        // In place, the file keeps its own time.
        {{"--keep-time", "-f", "flacs/a.flac"}, "flacs/a.flac", true},
        {{"--keep-time", "--edit", "-T", "X=1", "flacs/a.flac"}, "flacs/a.flac", true},
        {{"--edit", "-T", "X=2", "flacs/a.flac"}, "flacs/a.flac", false},
        {{"--keep-time", "--add-replay-gain", "flacs/a.flac", "flacs/a.flac"}, "flacs/a.flac", true},
    };
    for (const auto& run : runs) {
        fs::last_write_time(native_path(dir.file("flacs/a.flac")), old_time);
        std::vector<std::string> arguments = run.arguments;
        arguments.insert(arguments.begin(), {"-s", "-f"});
        const RunResult r = run_vurdo(arguments, "", dir.path());
        EXPECT_EQ(r.status, 0) << run.output << r.err;
        EXPECT_EQ(r.err, "") << run.output;
        EXPECT_EQ(fs::last_write_time(native_path(dir.file(run.output))) == old_time, run.kept)
            << run.arguments[0] << " " << run.output;
    }
    // Standard output has no time to set.
    const RunResult piped = run_vurdo({"-s", "--keep-time", "a.wav", "-o", "-"}, "", dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

TEST(BatchOutputs, DeleteInputOnlyAfterAVerifiedOutput) {
    const struct {
        std::vector<std::string> arguments;
        std::string input;  // deleted or kept
        bool deleted;
        std::string err_end;  // standard error ends with this
        int status;
        std::string written;  // the output, tested or compared with a.wav; empty: none
    } runs[] = {
        {{"--delete-input", "a.wav"}, "a.wav", true, "a.flac: verified\na.wav: deleted\n", 0, "a.flac"},
        {{"--delete-input", "--output-dir", "out", "a.wav"},
         "a.wav",
         true,
         "out/a.flac: verified\na.wav: deleted\n",
         0,
         "out/a.flac"},
        {{"-d", "--delete-input", "flacs/a.flac", "-o", "out/a.wav"},
         "flacs/a.flac",
         true,
         "flacs/a.flac: deleted\n",
         0,
         "out/a.wav"},
        {{"-s", "--delete-input", "a.wav"}, "a.wav", true, "", 0, "a.flac"},
        // Re-encoded in place: the input is the output.
        {{"-f", "--delete-input", "flacs/a.flac"},
         "flacs/a.flac",
         false,
         "flacs/a.flac: verified\nflacs/a.flac: not deleted: it is the output\n",
         0,
         "flacs/a.flac"},
        {{"-f", "--delete-input", "flacs/a.flac", "-o", "./flacs/a.flac"},
         "flacs/a.flac",
         false,
         "flacs/a.flac: not deleted: it is the output\n",
         0,
         "flacs/a.flac"},
        {{"--delete-input", "a.wav", "-o", "-"},
         "a.wav",
         false,
         "a.wav: not deleted: standard output cannot be read back\n",
         0,
         ""},
        {{"-d", "--delete-input", "flacs/a.flac", "-o", "-"},
         "flacs/a.flac",
         false,
         "flacs/a.flac: not deleted: standard output cannot be read back\n",
         0,
         ""},
        {{"--delete-input", "b.wav", "-o", "flacs/b.flac"},
         "b.wav",
         false,
         "flacs/b.flac exists (-f to overwrite)\nb.wav: not deleted\n",
         1,
         ""},
    };
    for (const auto& run : runs) {
        TempDir dir;
        make_inputs(dir);
        const RunResult r = run_vurdo(run.arguments, "", dir.path());
        const std::string shown = run.arguments[0] + " " + run.arguments[1] + " " + run.arguments.back();
        EXPECT_EQ(r.status, run.status) << shown << r.err;
        EXPECT_TRUE(ends_with(r.err, run.err_end)) << shown << "\n" << r.err;
        EXPECT_EQ(file_exists(dir.file(run.input)), !run.deleted) << shown;
        if (ends_with(run.written, ".wav")) {
            EXPECT_EQ(read_file(dir.file(run.written)), read_file(dir.file("a.wav"))) << shown;
        } else if (!run.written.empty()) {
            EXPECT_EQ(run_vurdo({"-t", "-s", run.written}, "", dir.path()).status, 0) << shown;
        }
    }
}

#ifndef _WIN32
// Runs vurdo through sh, so that a limit or a preloaded library applies to it alone.
RunResult run_vurdo_under(const std::string& prefix, const std::vector<std::string>& arguments, const TempDir& dir) {
    std::vector<std::string> argv = {"sh", "-c", prefix + " exec \"$0\" \"$@\"", vurdo_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, "", dir.path());
}

// A verify that fails (what vurdo reads back of the file is damaged) and a write that
// fails (the file size limit) keep the input, and say so after the reason.
TEST(BatchOutputs, DeleteInputKeepsTheInputWhenTheOutputFails) {
    TempDir dir;
    make_inputs(dir);
    // A sanitizer runtime that is linked dynamically must let the library come first.
    const std::string damaged = std::string("LD_PRELOAD='") + DAMAGE_FLAC_READS +
                                "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
    RunResult r = run_vurdo_under(damaged, {"-s", "--delete-input", "a.wav"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.flac: VERIFY FAILED: the file written does not decode to the input\na.wav: not deleted\n");
    EXPECT_TRUE(file_exists(dir.file("a.wav")));
    // The file on disk is sound: only the reading was damaged.
    EXPECT_EQ(run_vurdo({"-t", "-s", "a.flac"}, "", dir.path()).status, 0);

    r = run_vurdo_under("ulimit -f 40;", {"-s", "--delete-input", "b.wav"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "b.flac: File too large\nb.wav: write or read error\nb.flac: not written\nb.wav: not deleted\n");
    EXPECT_TRUE(file_exists(dir.file("b.wav")));
    EXPECT_FALSE(file_exists(dir.file("b.flac")));
}
#endif

}  // namespace
