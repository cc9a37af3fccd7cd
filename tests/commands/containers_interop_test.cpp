// Inputs in the containers beside WAVE, as the peers write them: RF64 and Wave64 from
// ffmpeg, AIFF and AIFF-C from ffmpeg and sox, from files and through pipes. vurdo
// encodes each; the reference flac must accept the result and decode it to exactly the
// samples the writing peer decodes from its own file.
#include <string>
#include <vector>

#include "common/bits.h"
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

// A stream whose STREAMINFO announces more than a RIFF header can state decodes to RF64:
// to standard output with the announced size, to a file with the size rewritten at the
// end, as for RIFF. A stream this short stands in for one of 4 GiB.
TEST(ContainersInterop, DecodeTooBigForRiffWritesRf64) {
    REQUIRE_PEER("ffmpeg");
    TempDir dir;
    const Audio audio = make_signal(Signal::Mixed, 2, 32, 48000, 1000);
    write_file(dir.file("in.wav"), make_wave(audio));
    ASSERT_EQ(run_vurdo({"-s", "in.wav"}, "", dir.path()).status, 0);
    std::string flac = read_file(dir.file("in.flac"));
    const uint64_t announced = (uint64_t(1) << 29) + 7;  // 8 bytes a frame: just over 4 GiB
    flac[8 + 13] = char((uint8_t(flac[8 + 13]) & 0xF0) | uint8_t(announced >> 32));
    flac.replace(8 + 14, 4, be_bytes(announced & 0xFFFFFFFF, 4));
    write_file(dir.file("big.flac"), flac);
    auto le64 = [](const std::string& bytes, size_t at) {
        return uint64_t(load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 4)) << 32 |
               load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    };

    const RunResult piped = run_vurdo({"-s", "-d", "big.flac", "-o", "-"}, "", dir.path());
    EXPECT_EQ(piped.status, 1);  // 1000 samples, not the announced count
    ASSERT_GE(piped.out.size(), 104u);
    EXPECT_EQ(piped.out.substr(0, 16), std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16));
    EXPECT_EQ(le64(piped.out, 28), announced * 8);
    EXPECT_EQ(le64(piped.out, 36), announced);
    EXPECT_EQ(piped.out.size(), 104 + 8000u);

    EXPECT_EQ(run_vurdo({"-s", "-d", "big.flac", "-o", "big.wav"}, "", dir.path()).status, 1);
    const std::string written = read_file(dir.file("big.wav"));
    EXPECT_EQ(written.substr(0, 4), "RF64");
    EXPECT_EQ(le64(written, 20), written.size() - 8);
    EXPECT_EQ(le64(written, 28), 8000u);
    EXPECT_EQ(le64(written, 36), 1000u);
    const RunResult peer =
        run_process({"ffmpeg", "-v", "error", "-i", dir.file("big.wav"), "-c:a", "pcm_s32le", dir.file("peer.wav")});
    ASSERT_EQ(peer.status, 0) << peer.err;
    Audio decoded;
    ASSERT_TRUE(parse_wave(read_file(dir.file("peer.wav")), &decoded));
    EXPECT_TRUE(decoded.samples == audio.samples);

    // What is to be decoded decides, not what STREAMINFO announces.
    ASSERT_EQ(run_vurdo({"-s", "-d", "--until", "500", "big.flac", "-o", "part.wav"}, "", dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("part.wav")).substr(0, 4), "RIFF");
    EXPECT_EQ(read_file(dir.file("part.wav")).size(), 68 + 4000u);
}

}  // namespace
