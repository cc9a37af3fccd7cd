// The command lines that CD rippers and converters send, through the executable and
// without peers (so they run in the Windows build too): Exact Audio Copy's (tags, a tag
// from a file, a cover as a temporary file), foobar2000's (WAVE piped in, its data size
// ignored) and CUETools' (-P), each checked through vurdo's own listing and decode. Then
// the bad inputs of the same options and of --skip/--until times: one clear message,
// status 1, and no output left behind.
#include <cstdio>
#include <string>
#include <vector>

#include "support/pcm_files.h"
#include "support/support.h"

namespace {

// The data chunk's bytes of a WAVE file built by make_wave (44-byte header).
std::string wave_samples(const std::string& wave) { return wave.substr(44); }

struct Template {
    const char* tool;
    std::vector<std::string> arguments;
    std::string input;                // piped to standard input
    std::vector<std::string> listed;  // lines the listing must hold
};

TEST(RipperTemplates, EachToolsCommandLineEncodesAsMeant) {
    TempDir dir;
    const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, 30000);
    const std::string wave = make_wave(audio);
    write_file(dir.file("source.wav"), wave);
    write_file(dir.file("cover.tmp"), tiny_jpeg(9, 7));
    write_file(dir.file("lyrics.txt"), "line one\nline two\n");
    // foobar2000 pipes a WAVE whose data size need not be right: here it says a third.
    const std::string data = wave_samples(wave);
    const std::string understated =
        riff(riff_chunk("fmt ", fmt16(2, 16)) + riff_chunk("data", data, uint32_t(data.size() / 3)));
    const Template templates[] = {
        {"EAC",
         {"-8", "-V", "-T", "ARTIST=Some One", "-T", "TITLE=Song", "--tag-from-file=LYRICS=lyrics.txt",
          "--picture=cover.tmp", "source.wav", "-o", "eac.flac"},
         "",
         {"    ARTIST=Some One\n", "    TITLE=Song\n", "    LYRICS=line one\nline two\n\n",
          "  PICTURE (83 bytes): type 3, image/jpeg, 9x7, 41 bytes of image\n", "  PADDING (8192 bytes)\n"}},
        {"foobar2000", {"-s", "--ignore-chunk-sizes", "-5", "-", "-o", "foobar.flac"}, understated, {}},
        {"CUETools", {"-8", "-P", "4096", "-", "-o", "cuetools.flac"}, wave, {"  PADDING (4096 bytes)\n"}},
    };
    for (const Template& t : templates) {
        const std::string output = t.arguments.back();
        const RunResult run = run_vurdo(t.arguments, t.input, dir.path());
        ASSERT_EQ(run.status, 0) << t.tool << "\n" << run.err;
        const RunResult listed = run_vurdo({"--list", output}, "", dir.path());
        EXPECT_NE(listed.out.find(", 30000 samples,"), std::string::npos) << t.tool << "\n" << listed.out;
        for (const std::string& line : t.listed) {
            EXPECT_NE(listed.out.find(line), std::string::npos) << t.tool << " lacks " << line << "\n" << listed.out;
        }
        const RunResult decoded = run_vurdo({"-d", "-s", "--raw", output, "-o", "-"}, "", dir.path());
        EXPECT_EQ(decoded.status, 0) << t.tool;
        EXPECT_TRUE(decoded.out == data) << t.tool << ": the decoded audio differs from the source";
    }
    // Without --ignore-chunk-sizes the stated third is what gets encoded.
    const RunResult stated = run_vurdo({"-s", "-5", "-", "-o", "stated.flac"}, understated, dir.path());
    ASSERT_EQ(stated.status, 0) << stated.err;
    EXPECT_NE(run_vurdo({"--list", "stated.flac"}, "", dir.path()).out.find(", 10000 samples,"), std::string::npos);
}

// The long --picture form puts its description into the block and may override what the
// file shows.
TEST(RipperTemplates, PictureFieldsReachTheBlock) {
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Sine, 1, 16, 44100, 1000)));
    write_file(dir.file("cover.tmp"), tiny_jpeg(9, 7));
    write_file(dir.file("art.webp"), "RIFF....WEBPVP8 not sniffed");
    const struct {
        std::string picture;  // the --picture value: TYPE|MIME|DESCRIPTION|WxHxDEPTH[/COLORS]|FILE
        std::string listed;
        std::string description;  // as stored: its 32-bit length, then the bytes
    } cases[] = {
        {"4|image/jpeg|A desc|10x20x24/5|cover.tmp", "type 4, image/jpeg, 10x20,", be_bytes(6, 4) + "A desc"},
        {"||Front \xC3\xA9t\xC3\xA9||cover.tmp", "type 3, image/jpeg, 9x7,",
         be_bytes(11, 4) + "Front \xC3\xA9t\xC3\xA9"},
        {"6|||16x16x24|cover.tmp", "type 6, image/jpeg, 16x16,", be_bytes(0, 4) + be_bytes(16, 4)},
        {"|image/jpeg|||cover.tmp", "type 3, image/jpeg, 9x7,", be_bytes(0, 4) + be_bytes(9, 4)},
        {"0|image/webp|w|3x4x8|art.webp", "type 0, image/webp, 3x4,", be_bytes(1, 4) + "w"},
    };
    for (const auto& c : cases) {
        const RunResult run =
            run_vurdo({"-s", "--picture=" + c.picture, "in.wav", "-f", "-o", "p.flac"}, "", dir.path());
        ASSERT_EQ(run.status, 0) << c.picture << "\n" << run.err;
        EXPECT_NE(run_vurdo({"--list", "p.flac"}, "", dir.path()).out.find("  PICTURE ("), std::string::npos);
        EXPECT_NE(run_vurdo({"--list", "p.flac"}, "", dir.path()).out.find(c.listed), std::string::npos) << c.picture;
        EXPECT_NE(read_file(dir.file("p.flac")).find(c.description), std::string::npos) << c.picture;
    }
}

TEST(RipperTemplates, BadTagFilesAndTimesFailWithNothingWritten) {
    TempDir dir;
    const uint64_t total = 44100 * 2 + 300;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 2, 16, 44100, total)));
    ASSERT_EQ(run_vurdo({"-s", "in.wav"}, "", dir.path()).status, 0);
    write_file(dir.file("latin1.txt"), "caf\xE9\n");
    write_file(dir.file("zero.txt"), std::string("a\0b", 3));  // not "nul.txt": Windows opens the device NUL
    write_file(dir.file("cover.tmp"), tiny_jpeg(9, 7));
    const std::string not_text =
        ": a tag's value is UTF-8 text (RFC 9639 8.6); this file is not, or holds a NUL byte\n";
    const std::string samples = std::to_string(total);
    const std::string longer = std::to_string(total + 1);
    const std::string flac = read_file(dir.file("in.flac"));
    const struct {
        std::vector<std::string> arguments;
        std::string err;
        std::string input = "";  // standard input
    } cases[] = {
        {{"--tag-from-file=LYRICS=missing.txt", "in.wav", "-o", "out.flac"},
         "missing.txt: No such file or directory\n"},
        {{"--tag-from-file", "LYRICS=latin1.txt", "in.wav", "-o", "out.flac"}, "latin1.txt" + not_text},
        {{"--tag-from-file=X=zero.txt", "-", "-o", "out.flac"}, "zero.txt" + not_text, read_file(dir.file("in.wav"))},
        {{"--picture=|image/png|||cover.tmp", "in.wav", "-o", "out.flac"},
         "cover.tmp: not image/png as far as can be seen; give its WxHxDEPTH in --picture\n"},
        {{"-d", "--until=0:03", "in.flac", "-o", "out.wav"},
         "in.flac: --until 0:03 is past the end of the audio (" + samples + " samples)\n"},
        {{"-d", "--until", "+0:03", "in.flac", "-o", "out.wav"},
         "in.flac: --until +0:03 is past the end of the audio (" + samples + " samples)\n"},
        {{"-d", "--until=-0:03", "in.flac", "-o", "out.wav"},
         "in.flac: --until -0:03 is before the start of the audio\n"},
        {{"-d", "--until", "-" + longer, "in.flac", "-o", "out.wav"},
         "in.flac: --until -" + longer + " is before the start of the audio\n"},
        {{"-d", "--skip=0:01", "--until=0:00.5", "in.flac", "-o", "out.wav"},
         "in.flac: --until 0:00.5 is not after the --skip point\n"},
        {{"-d", "--skip=0:01", "--until=+0", "in.flac", "-o", "out.wav"},
         "in.flac: --until +0 is not after the --skip point\n"},
        {{"-d", "--until=-0:01", "-", "-o", "out.wav"}, "", flac},  // STREAMINFO states the length
        {{"-d", "--skip=0:03", "in.flac", "-o", "out.wav"}, "in.flac: cannot seek (past the end)\n"},
        {{"-d", "--skip=0:02.01", "in.flac", "-o", "out.wav"}, "in.flac: cannot seek (past the end)\n"},
    };
    for (const auto& c : cases) {
        const RunResult run = run_vurdo(c.arguments, c.input, dir.path());
        const std::string shown = c.arguments[0] + " " + c.arguments[1];
        if (c.err.empty()) {
            EXPECT_EQ(run.status, 0) << shown << "\n" << run.err;
            std::remove(dir.file("out.wav").c_str());
            continue;
        }
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_FALSE(file_exists(dir.file("out.flac"))) << shown;
        EXPECT_FALSE(file_exists(dir.file("out.wav"))) << shown;
    }
    EXPECT_EQ(read_file(dir.file("in.flac")), flac);
}

}  // namespace
