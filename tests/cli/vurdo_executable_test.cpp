// The command line through the real executable, in a fresh directory: exact streams
// and exit statuses. Inputs here are empty files, so every command that runs fails
// with a message that begins with the input's name; the tests look only at which
// names appear, and in which order, not at the commands' own wording.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/help_text.h"
#include "support/support.h"

namespace {

// The input names that messages begin with ("NAME: "), in order of first appearance.
std::vector<std::string> names_reported(const std::string& err, const std::vector<std::string>& candidates) {
    std::vector<std::string> order;
    size_t line_start = 0;
    while (line_start < err.size()) {
        size_t line_end = err.find('\n', line_start);
        if (line_end == std::string::npos) line_end = err.size();
        const std::string line = err.substr(line_start, line_end - line_start);
        for (const std::string& name : candidates) {
            if (line.rfind(name + ": ", 0) == 0 && (order.empty() || order.back() != name)) order.push_back(name);
        }
        line_start = line_end + 1;
    }
    return order;
}

TEST(VurdoExecutable, HelpVersionAndUsage) {
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 1, 16, 8000, 100)));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("adir")));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, EXPECTED_HELP, ""},
        {{"-h", "x.wav"}, 0, EXPECTED_HELP, ""},
        {{}, 2, "", EXPECTED_HELP},
        {{"-d"}, 2, "", EXPECTED_HELP},
        {{"--version"}, 0, "vurdo " VURDO_PROJECT_VERSION " (decoder " VURDO_PROJECT_VERSION ")\n", ""},
        {{"--bogus", "-h"}, 2, "", "vurdo: unknown option --bogus (vurdo --help)\n"},
        {{"x.wav", "-b"}, 2, "", "vurdo: unknown option -b (vurdo --help)\n"},
        {{"-T", "\xC3\x84=x", "x.wav"},
         2,
         "",
         "vurdo: -T: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"\xC3\x84\"\n"},
        {{"-"}, 1, "", "vurdo: from standard input, name the output with -o\n"},
        // Tags go back into the file measured: refused before anything is read.
        {{"--add-replay-gain", "in.flac", "-"}, 2, "", "vurdo: --add-replay-gain tags files, not standard input\n"},
        // --edit writes into named files, and needs something to write.
        {{"--edit", "-T", "A=b", "in.flac", "-"}, 2, "", "vurdo: --edit edits files, not standard input\n"},
        {{"--edit", "in.flac"},
         2,
         "",
         "vurdo: --edit wants an edit: -T, --remove-tag, --remove-all-tags, --picture, --remove-pictures or "
         "--cuesheet\n"},
        {{"--edit", "-T", "A=b", "in.flac", "-o", "out.flac"},
         2,
         "",
         "vurdo: --edit writes into its inputs; -o goes with encoding and decoding\n"},
        {{"--edit", "--remove-tag", "A=b", "in.flac"},
         2,
         "",
         "vurdo: --remove-tag: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"A=b\"\n"},
        {{"--edit", "--remove-tag", "", "in.flac"},
         2,
         "",
         "vurdo: --remove-tag: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"\"\n"},
        // A folder is no file to overwrite, with -f or without.
        {{"in.wav", "-o", "adir"}, 1, "", "adir: Is a directory\n"},
        {{"-f", "in.wav", "-o", "adir"}, 1, "", "adir: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = run_vurdo(c.arguments, "", dir.path());
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, c.err) << shown;
    }
}

TEST(VurdoExecutable, WildcardsExpandInByteOrder) {
    TempDir dir;
    write_file(dir.file("b.wav"), "");
    write_file(dir.file("A.wav"), "");
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("dir.wav")));
    const RunResult result = run_vurdo({"*.wav"}, "", dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(names_reported(result.err, {"A.wav", "b.wav", "dir.wav", "*.wav"}),
              (std::vector<std::string>{"A.wav", "b.wav"}))
        << result.err;

    const RunResult two = run_vurdo({"-o", "x.flac", "*.wav"}, "", dir.path());
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.err, "vurdo: -o goes with one input\n");
    EXPECT_FALSE(file_exists(dir.file("x.flac")));
}

TEST(VurdoExecutable, EncodingAFileOntoItselfIsRefused) {
    TempDir dir;
    write_file(dir.file("a.flac"), "not touched");
    write_file(dir.file("b.flac"), "not touched");
    // A file system that ignores letter case already takes a.FLAC for a.flac.
    if (!file_exists(dir.file("a.FLAC"))) std::filesystem::create_hard_link(dir.file("a.flac"), dir.file("a.FLAC"));
    const std::string replaces = ": would replace itself (-f to re-encode in place)\n";
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"a.flac"}, "a.flac" + replaces},
        {{"./a.flac"}, "./a.flac" + replaces},
        {{"a.FLAC"}, "a.FLAC" + replaces},  // a hard link, or the same name in another case
        {{"a.flac", "b.flac"}, "a.flac" + replaces + "b.flac" + replaces},
    };
    for (const auto& c : cases) {
        const RunResult result = run_vurdo(c.arguments, "", dir.path());
        EXPECT_EQ(result.status, 1) << c.arguments[0];
        EXPECT_EQ(result.err, c.err) << c.arguments[0];
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(read_file(dir.file("a.flac")), "not touched");
    EXPECT_EQ(read_file(dir.file("b.flac")), "not touched");
}

TEST(VurdoExecutable, AFailedInputDoesNotStopTheNext) {
    TempDir dir;
    write_file(dir.file("one.wav"), "");
    write_file(dir.file("three.wav"), "");
    const RunResult result = run_vurdo({"one.wav", "-", "three.wav"}, "", dir.path());
    EXPECT_EQ(result.status, 1);
    const size_t stdin_message = result.err.find("vurdo: from standard input, name the output with -o\n");
    ASSERT_NE(stdin_message, std::string::npos) << result.err;
    EXPECT_EQ(names_reported(result.err.substr(0, stdin_message), {"one.wav", "three.wav"}),
              std::vector<std::string>{"one.wav"});
    EXPECT_EQ(names_reported(result.err.substr(stdin_message), {"one.wav", "three.wav"}),
              std::vector<std::string>{"three.wav"});
}

}  // namespace
