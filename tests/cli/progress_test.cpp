// The progress line: on a terminal (a pseudo-terminal made by `script`) a long encode
// shows a line updated in place that the summary line replaces; redirected, and with
// -s, nothing of it appears and the messages are exactly those of every other run.
#include <string>

#include "support/support.h"

namespace {

// Cells of the test's names on a terminal: ASCII takes one, the Japanese characters
// (three UTF-8 bytes each) two.
size_t cells(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += uint8_t(c) < 0x80 ? 1 : uint8_t(c) >= 0xE0 ? 2 : 0;
    return count;
}

// A WAVE whose -10 encode takes long enough for several updates (about 1.5 s on a fast
// machine; the first update comes after 300 ms).
class ProgressLine : public ::testing::Test {
protected:
    void SetUp() override {
        wave = make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 44100 * 60));
        write_file(dir.file(name), wave);
    }

    // The bytes a terminal receives from `vurdo ARGUMENTS` run in the directory.
    std::string on_terminal(const std::string& arguments) {
        const std::string command = "cd '" + dir.path() + "' && '" + vurdo_path() + "' " + arguments;
        const RunResult result = run_process({"script", "-qec", command, "/dev/null"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    TempDir dir;
    std::string wave;
    // Longer than a terminal line: the line keeps the name's tail and never wraps.
    const std::string name = std::string(90, 'n') + "-song.wav";
};

TEST_F(ProgressLine, UpdatesInPlaceOnATerminalAndGivesWayToTheSummary) {
    REQUIRE_PEER("script");
    // Names whose every character takes two cells, and an input of unknown length, whose
    // line shows the audio time done in place of a share, need more room than one cell per
    // character.
    const std::string japanese = [] {
        std::string text;
        for (int i = 0; i < 6; ++i) text += "\u65e5\u672c\u8a9e\u306e\u6b4c";  // 30 characters, 60 cells
        return text;
    }();
    std::string unknown_length = wave;
    unknown_length.replace(unknown_length.find("data") + 4, 4, le_bytes(0xFFFFFFFF, 4));
    write_file(dir.file(japanese + ".wav"), wave);
    write_file(dir.file(std::string(50, 'u') + ".wav"), unknown_length);
    const struct {
        std::string stem;
        const char* share;  // what the line shows of the work done
    } cases[] = {
        {std::string(90, 'n') + "-song", "% ("},
        {japanese, "% ("},
        {std::string(50, 'u'), " of audio ("},
    };
    for (const auto& c : cases) {
        const std::string input = c.stem + ".wav";
        const std::string shown = on_terminal("-10 " + input);
        const size_t summary = shown.find(input + ": " + c.stem + ".flac, 2646000 samples, ");
        ASSERT_NE(summary, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << "the summary ends the output";

        // Before the summary: "\r...TAIL.wav: SHARE (X.Yx realtime)" updates, each at most
        // 79 cells (the console's 80 less the cell the cursor stays in), then as many
        // blanks as the last one took and a carriage return.
        const std::string updates = shown.substr(0, summary);
        ASSERT_FALSE(updates.empty()) << "no progress line in " << shown.size() << " bytes";
        EXPECT_EQ(updates.find('\n'), std::string::npos) << "the line is rewritten in place";
        EXPECT_EQ(updates.back(), '\r');
        const size_t erase = updates.rfind('\r', updates.size() - 2);
        size_t lines = 0;
        size_t last_cells = 0;
        for (size_t at = updates.find('\r'); at < erase; at = updates.find('\r', at + 1)) {
            std::string line = updates.substr(at + 1, updates.find('\r', at + 1) - at - 1);
            EXPECT_EQ(line.rfind("...", 0), 0u) << "the name's tail: " << line;
            EXPECT_NE(line.find(".wav: "), std::string::npos) << line;
            EXPECT_NE(line.find(c.share), std::string::npos) << line;
            EXPECT_NE(line.find("x realtime)"), std::string::npos) << line;
            EXPECT_LT(cells(line), 80u) << "a line that wraps cannot be rewritten: " << line;
            line.erase(line.find_last_not_of(' ') + 1);
            last_cells = cells(line);
            ++lines;
        }
        EXPECT_GE(lines, 1u) << updates;
        EXPECT_EQ(updates.substr(erase + 1), std::string(last_cells, ' ') + "\r") << "the erase covers the line";
    }
}

TEST_F(ProgressLine, SilentOnATerminalShowsNothing) {
    REQUIRE_PEER("script");
    EXPECT_EQ(on_terminal("-s -10 " + name), "");
}

TEST_F(ProgressLine, RedirectedOutputHasOnlyTheSummary) {
    const RunResult result = run_vurdo({"-10", name}, "", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    const std::string expected = name + ": " + std::string(90, 'n') + "-song.flac, 2646000 samples, ";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";

    const RunResult test = run_vurdo({"-t", std::string(90, 'n') + "-song.flac"}, "", dir.path());
    EXPECT_EQ(test.err, std::string(90, 'n') + "-song.flac: ok (2646000 samples, 1553 frames)\n");
}

}  // namespace
