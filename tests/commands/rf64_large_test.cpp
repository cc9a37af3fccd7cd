// Decoding past 4 GiB (label "large", not in the default run: about 4 minutes and 4.8 GB
// of disk, removed at the end). A generated stereo 32-bit stream of unknown length is
// piped into vurdo, so that only the decoded file needs the disk; its decode must be an
// RF64 file that ffmpeg and sox read back whole: the MD5 of the samples each of them
// decodes is the MD5 that STREAMINFO holds for the generated samples.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bits.h"
#include "support/support.h"

namespace {

constexpr uint32_t RATE = 96000;
// 8 bytes a frame: 4303355904 bytes of data, past the 4294967295 a RIFF size can state.
constexpr uint64_t FRAMES = (uint64_t(1) << 29) + (uint64_t(1) << 20);

// Writes a WAVE stream of unknown length (both sizes all ones) to vurdo's standard input.
bool encode_generated(const std::string& flac_path) {
    std::string command = vurdo_path();
    command.append(" -0 -s - -o ").append(flac_path);
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) return false;
    std::string header = "RIFF" + le_bytes(0xFFFFFFFF, 4) + "WAVEfmt " + le_bytes(16, 4) + le_bytes(1, 2) +
                         le_bytes(2, 2) + le_bytes(RATE, 4) + le_bytes(RATE * 8, 4) + le_bytes(8, 2) + le_bytes(32, 2) +
                         "data" + le_bytes(0xFFFFFFFF, 4);
    bool written = std::fwrite(header.data(), 1, header.size(), pipe) == header.size();
    int32_t table[4096];
    for (int i = 0; i < 4096; ++i) table[i] = int32_t(std::lround(std::sin(i * 2 * M_PI / 4096) * 2147483000.0));
    std::vector<int32_t> buffer(2 * 65536);
    for (uint64_t done = 0; written && done < FRAMES;) {
        const uint64_t n = std::min<uint64_t>(FRAMES - done, 65536);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t frame = done + i;
            buffer[2 * i] = table[frame % 4096];
            buffer[2 * i + 1] = table[(frame * 3 + frame / 100000) % 4096] / 3;
        }
        written = std::fwrite(buffer.data(), 8, n, pipe) == n;
        done += n;
    }
    return pclose(pipe) == 0 && written;
}

std::string md5_line(const std::string& pipeline) {
    const RunResult r = run_process({"sh", "-c", pipeline + " | md5sum"});
    EXPECT_EQ(r.status, 0) << pipeline << ": " << r.err;
    return r.out.substr(0, 32);
}

TEST(Rf64Large, DecodePastFourGibIsReadBackWholeByFfmpegAndSox) {
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("metaflac");
    TempDir dir;
    const std::string flac = dir.file("big.flac");
    const std::string wave = dir.file("big.wav");
    ASSERT_TRUE(encode_generated(flac));
    const RunResult streaminfo = run_process({"metaflac", "--show-total-samples", "--show-md5sum", flac});
    ASSERT_EQ(streaminfo.out.substr(0, streaminfo.out.find('\n')), std::to_string(FRAMES));
    const std::string md5 = streaminfo.out.substr(streaminfo.out.find('\n') + 1, 32);

    const RunResult decoded = run_vurdo({"-d", flac, "-o", wave});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.err.find("decoded (" + std::to_string(FRAMES) + " samples"), std::string::npos) << decoded.err;

    FILE* file = std::fopen(wave.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t header[104];
    ASSERT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
    std::fclose(file);
    auto le64 = [&](size_t at) { return uint64_t(load_le32(header + at + 4)) << 32 | load_le32(header + at); };
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "RF64");
    EXPECT_EQ(le64(20), 104 - 8 + FRAMES * 8);
    EXPECT_EQ(le64(28), FRAMES * 8);
    EXPECT_EQ(le64(36), FRAMES);

    EXPECT_EQ(md5_line(std::string("ffmpeg -v error -i ").append(wave).append(" -f s32le -")), md5) << "ffmpeg";
    EXPECT_EQ(md5_line(std::string("sox ").append(wave).append(" -t s32 -")), md5) << "sox";
    const RunResult probe = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=duration_ts", "-of", "default=nw=1:nk=1", wave});
    EXPECT_EQ(probe.out, std::to_string(FRAMES) + "\n") << "ffprobe's duration";
}

}  // namespace
