// vurdo as a drop-in for the reference tools: the command lines that Exact Audio Copy,
// foobar2000 and CUETools send, run with vurdo and with flac, must give the same tags,
// PICTURE fields, padding and audio as metaflac and flac read them; and --skip/--until
// in every form must cut the same samples as flac -d does.
#include <cstdio>
#include <string>
#include <vector>

#include "support/pcm_files.h"
#include "support/support.h"

namespace {

// metaflac's listing of one block type without the lines that number the blocks.
std::string listed_blocks(const TempDir& dir, const std::string& flac, const char* type) {
    const RunResult run =
        run_process({"metaflac", "--list", std::string("--block-type=") + type, flac}, "", dir.path());
    EXPECT_EQ(run.status, 0) << flac << " " << run.err;
    std::string kept;
    size_t start = 0;
    while (start < run.out.size()) {
        const size_t end = run.out.find('\n', start);
        const std::string line = run.out.substr(start, end - start + 1);
        start = end == std::string::npos ? run.out.size() : end + 1;
        if (line.rfind("METADATA block #", 0) != 0 && line.find("is last:") == std::string::npos) kept += line;
    }
    return kept;
}

// The samples as flac decodes them: little-endian, signed, interleaved.
std::string flac_samples(const TempDir& dir, const std::string& flac, const std::vector<std::string>& range = {}) {
    std::vector<std::string> args = {"flac",         "-s", "-d", "-c", "--force-raw-format", "--endian=little",
                                     "--sign=signed"};
    args.insert(args.end(), range.begin(), range.end());
    args.push_back(flac);
    const RunResult run = run_process(args, "", dir.path());
    EXPECT_EQ(run.status, 0) << flac << " " << run.err;
    return run.out;
}

TEST(RipperInterop, TemplatesGiveWhatFlacGives) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("metaflac");
    TempDir dir;
    const std::string wave = make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 30000));
    const std::string data = wave.substr(44);
    write_file(dir.file("source.wav"), wave);
    write_file(dir.file("cover.tmp"), tiny_jpeg(9, 7));
    write_file(dir.file("lyrics.txt"), "line one\nline two\n");
    // foobar2000 pipes a WAVE whose data size need not be right: here it says a third.
    const std::string understated =
        riff(riff_chunk("fmt ", fmt16(2, 16)) + riff_chunk("data", data, uint32_t(data.size() / 3)));
    const struct {
        const char* tool;
        std::vector<std::string> arguments;  // the output name follows
        std::string input;                   // piped to standard input
    } templates[] = {
        {"eac",
         {"-8", "-V", "-T", "ARTIST=Some One", "-T", "TITLE=Song", "--tag-from-file=LYRICS=lyrics.txt",
          "--picture=cover.tmp", "source.wav", "-o"},
         ""},
        {"eac-picture-fields",
         {"-8", "-T", "ALBUM=\xC3\x89t\xC3\xA9", "--picture=4|image/jpeg|Back side|10x20x24/5|cover.tmp",
          "--tag-from-file", "LYRICS=lyrics.txt", "source.wav", "-o"},
         ""},
        {"foobar2000", {"-s", "--ignore-chunk-sizes", "-5", "-", "-o"}, understated},
        {"cuetools", {"-8", "-P", "4096", "-", "-o"}, wave},
    };
    for (const auto& t : templates) {
        const std::string mine = std::string(t.tool) + ".vurdo.flac", theirs = std::string(t.tool) + ".flac.flac";
        std::vector<std::string> args = t.arguments;
        args.push_back(mine);
        const RunResult run = run_vurdo(args, t.input, dir.path());
        ASSERT_EQ(run.status, 0) << t.tool << "\n" << run.err;
        args.back() = theirs;
        args.insert(args.begin(), "flac");
        const RunResult peer = run_process(args, t.input, dir.path());
        ASSERT_EQ(peer.status, 0) << t.tool << "\n" << peer.err;

        const RunResult tags = run_process({"metaflac", "--export-tags-to=-", mine}, "", dir.path());
        EXPECT_EQ(tags.out, run_process({"metaflac", "--export-tags-to=-", theirs}, "", dir.path()).out) << t.tool;
        for (const char* type : {"PICTURE", "PADDING"}) {
            EXPECT_EQ(listed_blocks(dir, mine, type), listed_blocks(dir, theirs, type)) << t.tool << " " << type;
        }
        const std::string audio = flac_samples(dir, mine);
        EXPECT_TRUE(audio == flac_samples(dir, theirs)) << t.tool << ": the audio differs from flac's";
        EXPECT_TRUE(audio == data) << t.tool << ": the audio differs from the source";
        EXPECT_EQ(run_process({"flac", "-t", "-s", mine}, "", dir.path()).status, 0) << t.tool;
    }
}

// flac -d's sample for a time is the seconds times the rate in double precision, rounded
// down: 0:00.69 at 44.1 kHz is sample 30428 though 0.69 x 44100 = 30429 exactly, and
// 1:00.69 is 2676429. The positions cover the start, inside frames and on their edges
// (4096-sample blocks), from the end, from the skip point, the last sample, and such
// fractions at three rates.
TEST(RipperInterop, TimePositionsCutWhatFlacCuts) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const std::vector<std::vector<std::string>> ranges = {
        {"--skip=0:00"},
        {"--skip=0:00.5", "--until=0:01"},
        {"--skip=4096", "--until=0:00.25"},
        {"--skip=0:00.00002", "--until=-0:01"},
        {"--skip=0:00.69", "--until=+0:00.0355"},
        {"--skip=0:00.018", "--until=+1000"},
        {"--skip=0:00.00225", "--until=+4096"},
        {"--until=-1000"},
        {"--until=-0:00.00225"},
        {"--skip=0:01.0355", "--until=-0"},
        {"--skip=0:02.99999"},
        {"--skip=0:.5", "--until=0:01."},
        {"--skip=00:02.5", "--until=-0:00.3"},
        {"--skip=0:01.12345678", "--until=+0:00.5"},
    };
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        const uint64_t total = uint64_t(rate) * 3 + 77;
        const std::string name = std::to_string(rate) + ".flac";
        write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 2, 16, rate, total)));
        ASSERT_EQ(run_vurdo({"-s", "-f", "in.wav", "-o", name}, "", dir.path()).status, 0);
        std::vector<std::vector<std::string>> cases = ranges;
        cases.push_back({"--skip=" + std::to_string(total - 1)});                         // the last sample
        cases.push_back({"--skip=" + std::to_string(total - 4096), "--until=+0:00.01"});  // a frame's edge
        for (const auto& range : cases) {
            std::string shown = std::to_string(rate);
            // vurdo takes both spellings: --skip=X and --skip X.
            std::vector<std::string> args = {"-d", "-s", "--raw"};
            for (const std::string& option : range) {
                shown += " " + option;
                const size_t equals = option.find('=');
                if (option[2] == 's') {
                    args.insert(args.end(), {option.substr(0, equals), option.substr(equals + 1)});
                } else {
                    args.push_back(option);
                }
            }
            args.insert(args.end(), {name, "-o", "-"});
            const RunResult run = run_vurdo(args, "", dir.path());
            EXPECT_EQ(run.status, 0) << shown << "\n" << run.err;
            const std::string expected = flac_samples(dir, name, range);
            EXPECT_FALSE(expected.empty()) << shown;
            EXPECT_EQ(run.out.size(), expected.size()) << shown;
            EXPECT_TRUE(run.out == expected) << shown;
        }
    }
}

// Times past the end, from the end of more than the stream, and empty ranges fail with
// both tools; vurdo says why and writes nothing.
TEST(RipperInterop, PositionsFlacRefusesAreRefused) {
    REQUIRE_PEER("flac");
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 1, 16, 48000, 48000 * 2)));
    ASSERT_EQ(run_vurdo({"-s", "in.wav"}, "", dir.path()).status, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--until=0:02.001"}, {"--until=-0:02.001"},           {"--skip=0:02.001"},
        {"--until=0:00"},     {"--skip=0:01", "--until=0:01"}, {"--skip=0:01", "--until=0:00.5"},
    };
    for (const auto& range : cases) {
        std::vector<std::string> args = {"-d"};
        args.insert(args.end(), range.begin(), range.end());
        args.insert(args.end(), {"in.flac", "-o", "out.wav"});
        const RunResult run = run_vurdo(args, "", dir.path());
        EXPECT_EQ(run.status, 1) << range[0];
        EXPECT_EQ(run.err.rfind("in.flac: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_FALSE(file_exists(dir.file("out.wav"))) << range[0];
        args[0] = "flac";
        args.insert(args.begin() + 1, "-d");
        EXPECT_NE(run_process(args, "", dir.path()).status, 0) << range[0];
        std::remove(dir.file("out.wav").c_str());
    }
}

}  // namespace
