// A stream whose sample rate changes between frames, made from two short streams at
// different rates: test, decode, re-encode and ReplayGain measuring all name the first
// frame that differs and fail, since neither a WAVE file nor a new FLAC stream can hold
// that audio, nor has it one loudness.
#include <string>
#include <vector>

#include "common/crc.h"
#include "common/md5.h"
#include "support/support.h"

namespace {

constexpr uint32_t BLOCK = 1152;
constexpr uint32_t FRAMES_EACH = 4;

// The metadata of a FLAC file, and its frames (one-byte frame numbers, found by sync
// code, number and CRC-8).
struct Split {
    std::string head;
    std::vector<std::string> frames;
};

size_t header_length(const std::string& frame) {
    const uint32_t size_code = uint8_t(frame[2]) >> 4;
    return 5 + (size_code == 6 ? 1 : size_code == 7 ? 2 : 0);
}

Split split(const std::string& flac) {
    size_t at = 4;
    for (bool last = false; !last;) {
        last = (uint8_t(flac[at]) & 0x80) != 0;
        at += 4 + (size_t(uint8_t(flac[at + 1])) << 16 | size_t(uint8_t(flac[at + 2])) << 8 | uint8_t(flac[at + 3]));
    }
    Split result{flac.substr(0, at), {}};
    std::vector<size_t> starts;
    for (size_t i = at; i + 8 <= flac.size(); ++i) {
        if (flac[i] != '\xFF' || flac[i + 1] != '\xF8' || uint8_t(flac[i + 4]) != starts.size()) continue;
        const size_t length = header_length(flac.substr(i, 8));
        uint8_t crc = 0;
        for (size_t k = 0; k < length; ++k) crc = crc8_update(crc, uint8_t(flac[i + k]));
        if (crc == uint8_t(flac[i + length])) starts.push_back(i);
    }
    starts.push_back(flac.size());
    for (size_t f = 0; f + 1 < starts.size(); ++f)
        result.frames.push_back(flac.substr(starts[f], starts[f + 1] - starts[f]));
    return result;
}

// The frame with another frame number, both CRCs made right again.
std::string renumbered(std::string frame, uint8_t number) {
    frame[4] = char(number);
    const size_t length = header_length(frame);
    uint8_t crc = 0;
    for (size_t k = 0; k < length; ++k) crc = crc8_update(crc, uint8_t(frame[k]));
    frame[length] = char(crc);
    const uint16_t crc16 = crc16_update(0, reinterpret_cast<const uint8_t*>(frame.data()), frame.size() - 2);
    frame[frame.size() - 2] = char(crc16 >> 8);
    frame[frame.size() - 1] = char(crc16);
    return frame;
}

TEST(FormatChange, TestDecodeAndReEncodeNameTheFirstFrameThatDiffers) {
    TempDir dir;
    const Audio first = make_signal(Signal::Sine, 2, 16, 32000, BLOCK * FRAMES_EACH, 1);
    const Audio second = make_signal(Signal::Noise, 2, 16, 24000, BLOCK * FRAMES_EACH, 2);
    write_file(dir.file("a.wav"), make_wave(first));
    write_file(dir.file("b.wav"), make_wave(second));
    for (const char* name : {"a.wav", "b.wav"}) {
        const RunResult r = run_vurdo({"-s", "-0", "-b", std::to_string(BLOCK), "--no-seektable", "--no-padding", name},
                                      "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // One stream: a's STREAMINFO with the total and the MD5 of all the samples, a's frames,
    // then b's frames numbered on. Only the sample rate of b's frames is wrong.
    const Split a = split(read_file(dir.file("a.flac")));
    const Split b = split(read_file(dir.file("b.flac")));
    ASSERT_EQ(a.frames.size(), FRAMES_EACH);
    ASSERT_EQ(b.frames.size(), FRAMES_EACH);
    std::string joined = a.head;
    const uint64_t total = 2 * BLOCK * FRAMES_EACH;
    joined.replace(8 + 13, 5, be_bytes((uint64_t(uint8_t(joined[8 + 13]) & 0xF0) << 32) | total, 5));
    Md5Context md5;
    md5_init(&md5);
    for (const Audio* audio : {&first, &second}) {
        for (const int32_t sample : audio->samples) md5_update(&md5, le_bytes(uint64_t(sample), 2).data(), 2);
    }
    uint8_t digest[16];
    md5_final(&md5, digest);
    joined.replace(8 + 18, 16, std::string(reinterpret_cast<const char*>(digest), 16));
    for (const std::string& frame : a.frames) joined += frame;
    for (uint32_t f = 0; f < FRAMES_EACH; ++f) joined += renumbered(b.frames[f], uint8_t(FRAMES_EACH + f));
    write_file(dir.file("ab.flac"), joined);

    const std::string change = "ab.flac: the sample rate changes from 32000 Hz to 24000 Hz at sample 4608\n";
    // The frames that are not delivered make the MD5 differ at the end, as skipped damaged
    // frames do.
    const std::string md5_differs = "ab.flac: MD5 of the audio differs from STREAMINFO near sample 8064\n";
    const std::string delivered = "4608 samples, 4 frames";
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"-t", "ab.flac"}, change + md5_differs + "ab.flac: FAILED (" + delivered + ")\n"},
        {{"-d", "ab.flac"}, change + md5_differs + "ab.flac: FAILED (" + delivered + ")\n"},
        {{"ab.flac", "-o", "new.flac"}, change + "ab.flac: write or read error\nnew.flac: not written\n"},
        {{"--add-replay-gain", "ab.flac"}, change + "ab.flac: no ReplayGain tags written\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_vurdo(c.arguments, "", dir.path());
        EXPECT_EQ(r.status, 1) << c.arguments[0];
        EXPECT_EQ(r.err, c.err) << c.arguments[0];
    }
    EXPECT_FALSE(file_exists(dir.file("new.flac")));
}

}  // namespace
