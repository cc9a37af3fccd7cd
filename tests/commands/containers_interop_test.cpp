// Inputs in the containers beside WAVE, as the peers write them: RF64 and Wave64 from
// ffmpeg, AIFF and AIFF-C from ffmpeg and sox, from files and through pipes. vurdo
// encodes each; the reference flac must accept the result and decode it to exactly the
// samples the writing peer decodes from its own file.
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// The samples of a peer's file as that peer decodes them, through a WAVE file of the
// file's own width.
Audio peer_decode(const std::string& tool, const std::string& path, const std::string& wave_path, uint32_t bits) {
    const std::string codec = bits == 8 ? "pcm_u8" : "pcm_s" + std::to_string(bits) + "le";
    const RunResult r = tool == "sox"
                            ? run_process({"sox", path, wave_path})
                            : run_process({"ffmpeg", "-v", "error", "-y", "-i", path, "-c:a", codec, wave_path});
    EXPECT_EQ(r.status, 0) << tool << " " << path << ": " << r.err;
    Audio audio;
    EXPECT_TRUE(parse_wave(read_file(wave_path), &audio)) << wave_path;
    return audio;
}

struct PeerFile {
    const char* tool;  // "ffmpeg" or "sox"
    std::vector<std::string> options;
    const char* name;  // the peer chooses the container by these and the options
    uint32_t channels, bits;
};

TEST(ContainersInterop, PeerFilesEncodeToTheirSamples) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("sox");
    const PeerFile cases[] = {
        {"ffmpeg", {"-rf64", "always"}, "rf64.wav", 2, 16},
        {"ffmpeg", {"-rf64", "always", "-c:a", "pcm_s24le"}, "rf64-24.wav", 6, 24},
        {"ffmpeg", {"-f", "w64"}, "x.w64", 2, 16},
        {"ffmpeg", {"-f", "w64", "-c:a", "pcm_s32le"}, "x32.w64", 3, 32},
        {"ffmpeg", {"-f", "aiff"}, "x.aiff", 2, 16},
        {"ffmpeg", {"-f", "aiff", "-c:a", "pcm_s24be"}, "x24.aiff", 1, 24},
        {"ffmpeg", {"-f", "aiff", "-c:a", "pcm_s8"}, "x8.aiff", 2, 8},
        {"ffmpeg", {"-f", "aiff", "-c:a", "pcm_s16le"}, "sowt.aifc", 2, 16},
        {"ffmpeg", {"-f", "aiff", "-c:a", "pcm_s32be"}, "x32.aiff", 2, 32},
        {"sox", {}, "sox.aiff", 2, 16},
        {"sox", {"-b", "24"}, "sox24.aiff", 2, 24},
        {"sox", {"-b", "8"}, "sox8.aiff", 1, 8},
        {"sox", {}, "sox.aifc", 2, 16},
        {"sox", {"-b", "24"}, "sox24.aifc", 4, 24},
    };
    for (const PeerFile& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.name);
        TempDir dir;
        write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, c.channels, c.bits, 48000, 30000)));
        std::vector<std::string> make = {c.tool};
        if (std::string(c.tool) == "ffmpeg") {
            make.insert(make.end(), {"-v", "error", "-i", dir.file("in.wav")});
            make.insert(make.end(), c.options.begin(), c.options.end());
        } else {
            make.push_back(dir.file("in.wav"));
            make.insert(make.end(), c.options.begin(), c.options.end());
        }
        make.push_back(dir.file(c.name));
        const RunResult made = run_process(make);
        ASSERT_EQ(made.status, 0) << made.err;

        const RunResult r = run_vurdo({"-s", c.name, "-o", "out.flac"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_reference_decodes_to(dir.file("out.flac"),
                                    peer_decode(c.tool, dir.file(c.name), dir.file("peer.wav"), c.bits));
    }
}

// Streamed through a pipe, the writers cannot go back to fill in the sizes: ffmpeg
// leaves RF64's ds64 zero, Wave64's data size all ones and AIFF's frame count and SSND
// size zero. The data then runs to the end of the input.
TEST(ContainersInterop, StreamsOfUnknownLengthReadToTheEnd) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("ffmpeg");
    const struct {
        std::vector<std::string> options;
        const char* name;
    } cases[] = {
        {{"-rf64", "always", "-f", "wav"}, "rf64.wav"},
        {{"-f", "w64"}, "x.w64"},
        {{"-f", "aiff"}, "x.aiff"},
        {{"-f", "aiff", "-c:a", "pcm_s16le"}, "sowt.aifc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 40000)));
        std::string pipe = "ffmpeg -v error -i in.wav";
        for (const std::string& option : c.options) pipe += " " + option;
        pipe += " - | '" + std::string(vurdo_path()) + "' -s - -o out.flac";
        const RunResult r = run_process({"sh", "-c", pipe}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-i", "in.wav"};
        make.insert(make.end(), c.options.begin(), c.options.end());
        make.push_back(c.name);
        ASSERT_EQ(run_process(make, "", dir.path()).status, 0);
        expect_reference_decodes_to(dir.file("out.flac"),
                                    peer_decode("ffmpeg", dir.file(c.name), dir.file("peer.wav"), 16));
    }
}

}  // namespace
