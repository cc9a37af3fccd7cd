// The progress line: on a terminal (a pseudo-terminal made by `script`) a long encode
// shows a line updated in place that the summary line replaces; redirected, and with
// -s, nothing of it appears and the messages are exactly those of every other run.
#include <string>

#include "support/support.h"

namespace {

// A WAVE whose -10 encode takes long enough for several updates.
class ProgressLine : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file(name), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 44100 * 12)));
    }

    // The bytes a terminal receives from `vurdo ARGUMENTS` run in the directory.
    std::string on_terminal(const std::string& arguments) {
        const std::string command = "cd '" + dir.path() + "' && '" + vurdo_path() + "' " + arguments;
        const RunResult result = run_process({"script", "-qec", command, "/dev/null"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    TempDir dir;
    // Longer than a terminal line: the line keeps the name's tail and never wraps.
    const std::string name = std::string(90, 'n') + "-song.wav";
};

TEST_F(ProgressLine, UpdatesInPlaceOnATerminalAndGivesWayToTheSummary) {
    REQUIRE_PEER("script");
    const std::string shown = on_terminal("-10 " + name);
    const std::string summary_start = name + ": " + std::string(90, 'n') + "-song.flac, 529200 samples, ";
    const size_t summary = shown.find(summary_start);
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << "the summary ends the output";

    // Before the summary: "\r...-song.wav: N% (X.Yx realtime)" updates, then blanks
    // over the last one and a carriage return.
    const std::string updates = shown.substr(0, summary);
    ASSERT_FALSE(updates.empty()) << "no progress line in " << shown.size() << " bytes";
    EXPECT_EQ(updates.find('\n'), std::string::npos) << "the line is rewritten in place";
    EXPECT_EQ(updates.back(), '\r');
    size_t lines = 0;
    for (size_t at = updates.find("\r..."); at != std::string::npos; at = updates.find("\r...", at + 1)) {
        const size_t end = updates.find('\r', at + 1);
        const std::string line = updates.substr(at + 1, end - at - 1);
        EXPECT_NE(line.find("-song.wav: "), std::string::npos) << line;
        EXPECT_NE(line.find("% ("), std::string::npos) << line;
        EXPECT_NE(line.find("x realtime)"), std::string::npos) << line;
        EXPECT_LT(line.size(), 80u) << "a line that wraps cannot be rewritten";
        ++lines;
    }
    EXPECT_GE(lines, 1u) << updates;
}

TEST_F(ProgressLine, SilentOnATerminalShowsNothing) {
    REQUIRE_PEER("script");
    EXPECT_EQ(on_terminal("-s -10 " + name), "");
}

TEST_F(ProgressLine, RedirectedOutputHasOnlyTheSummary) {
    const RunResult result = run_vurdo({"-10", name}, "", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    const std::string expected = name + ": " + std::string(90, 'n') + "-song.flac, 529200 samples, ";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";

    const RunResult test = run_vurdo({"-t", std::string(90, 'n') + "-song.flac"}, "", dir.path());
    EXPECT_EQ(test.err, std::string(90, 'n') + "-song.flac: ok (529200 samples, 307 frames)\n");
}

}  // namespace
