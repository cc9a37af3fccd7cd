// Decoding through errors (-F): damaged, lost and cut frames of a stream vurdo wrote
// itself, decoded by the executable. Every good frame must sit at its sample number,
// the damaged ones be silence, the failures be reported exactly as without -F, and a
// stream cut short by the end of the file keep its shorter length.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/crc.h"
#include "decoder/decoder_fixture.h"
#include "support/support.h"

namespace {

constexpr uint32_t BLOCK = 1152;
constexpr size_t FRAMES = 20;
constexpr size_t LAST_BLOCK = 100;  // the short last frame, number 20
constexpr uint64_t TOTAL = BLOCK * FRAMES + LAST_BLOCK;

struct Stream {
    Audio audio;
    std::string bytes;
    std::vector<size_t> starts;  // frame starts, then the stream's length
};

// The audio encoded by vurdo in fixed frames of BLOCK samples.
Stream encoded(const Audio& audio) {
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(audio));
    const RunResult r = run_vurdo(
        {"-s", "-0", "-b", std::to_string(BLOCK), "--no-seektable", "--no-padding", "in.wav", "-o", "in.flac"}, "",
        dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Stream s{audio, read_file(dir.file("in.flac")), {}};
    s.starts = frame_starts(s.bytes, BLOCK);
    return s;
}

const Stream& stereo() {
    static const Stream s = encoded(make_signal(Signal::Mixed, 2, 16, 44100, TOTAL));
    return s;
}

// The frame's CRC-16 made right again after an edit.
void fix_crc16(std::string& stream, size_t start, size_t end) {
    const uint16_t crc = crc16_update(0, reinterpret_cast<const uint8_t*>(stream.data()) + start, end - start - 2);
    stream[end - 2] = char(crc >> 8);
    stream[end - 1] = char(crc);
}

// Frame `frame` with the fixed-blocking frame number `number` coded in its 7-byte form
// (lead byte 0xFE), its CRC-8 and CRC-16 made right. The frames here have no block-size
// or sample-rate bytes after the number.
std::string renumbered(const std::string& stream, const std::vector<size_t>& starts, size_t frame, uint64_t number) {
    const size_t at = starts[frame], end = starts[frame + 1];
    const uint8_t lead = uint8_t(stream[at + 4]);
    const size_t body = at + 5 + (lead < 0x80 ? 1 : size_t(__builtin_clz(~uint32_t(lead) << 24)));
    std::string header = stream.substr(at, 4) + char(0xFE);
    for (int shift = 30; shift >= 0; shift -= 6) header += char(0x80 | ((number >> shift) & 0x3F));
    uint8_t crc8 = 0;
    for (const char c : header) crc8 = crc8_update(crc8, uint8_t(c));
    std::string result = stream.substr(0, at) + header + char(crc8) + stream.substr(body, end - body);
    fix_crc16(result, at, result.size());
    return result + stream.substr(end);
}

// The stream with STREAMINFO's sample count 0 (unknown).
std::string without_total(std::string stream) {
    const size_t count = 8 + 13;  // the low 4 bits of this byte and the next 4 bytes
    stream[count] = char(stream[count] & 0xF0);
    for (size_t k = 1; k <= 4; ++k) stream[count + k] = 0;
    return stream;
}

struct Outcome {
    RunResult run;
    Audio audio;
};

// Decodes `flac` with the arguments (the input and output names are added) to a WAVE
// file and reads it back.
Outcome decode(const std::string& flac, const std::vector<std::string>& arguments) {
    TempDir dir;
    write_file(dir.file("in.flac"), flac);
    std::vector<std::string> all = arguments;
    for (const char* name : {"in.flac", "-o", "out.wav"}) all.push_back(name);
    Outcome o{run_vurdo(all, "", dir.path()), {}};
    if (file_exists(dir.file("out.wav"))) {
        EXPECT_TRUE(parse_wave(read_file(dir.file("out.wav")), &o.audio));
    }
    return o;
}

// The source's samples [from, to), silence in the frames listed.
std::vector<int32_t> expected(const Audio& source, uint64_t from, uint64_t to, const std::set<size_t>& silent) {
    std::vector<int32_t> samples;
    for (uint64_t i = from; i < to; ++i) {
        for (uint32_t c = 0; c < source.channels; ++c) {
            samples.push_back(silent.count(size_t(i / BLOCK)) ? 0 : source.samples[i * source.channels + c]);
        }
    }
    return samples;
}

// Every line but the last (the summary, whose count differs).
std::string reports(const std::string& err) {
    const size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    return last == std::string::npos ? "" : err.substr(0, last + 1);
}

TEST(DecodeThroughErrors, GoodFramesKeepTheirSamplePositions) {
    const Stream& s = stereo();
    ASSERT_EQ(s.starts.size(), FRAMES + 2);
    const auto& at = s.starts;
    using Damage = std::function<std::string(const std::string&)>;
    // The last byte of the frame's CRC-16 flipped; the first 6 bytes of its header zeroed.
    const auto crc_flipped = [&](size_t frame) -> Damage {
        return [&, frame](std::string b) {
            b[at[frame + 1] - 1] ^= 1;
            return b;
        };
    };
    const auto header_gone = [&](size_t frame) -> Damage {
        return [&, frame](const std::string& b) {
            return b.substr(0, at[frame]) + std::string(6, '\0') + b.substr(at[frame] + 6);
        };
    };
    const auto cut_out = [&](size_t from, size_t to) -> Damage {
        return [&, from, to](const std::string& b) { return b.substr(0, at[from]) + b.substr(at[to]); };
    };
    const std::vector<std::string> whole;
    const struct {
        const char* what;
        Damage damage;
        std::vector<std::string> options;
        std::set<size_t> silent;  // frames written as silence
        uint64_t from, to;        // the source samples the output holds
        std::string reported;     // the line -F adds for silence no status named, or empty
    } cases[] = {
        {"CRC-16 flipped in frame 3", crc_flipped(3), whole, {3}, 0, TOTAL, ""},
        {"header of frame 7 gone", header_gone(7), whole, {7}, 0, TOTAL, "in.flac: damaged frame near sample 8064\n"},
        {"header of the first frame gone",
         header_gone(0),
         whole,
         {0},
         0,
         TOTAL,
         "in.flac: damaged frame near sample 0\n"},
        {"frame 7 cut out whole", cut_out(7, 8), whole, {7}, 0, TOTAL, "in.flac: damaged frame near sample 8064\n"},
        {"frames 5 and 6 overwritten",
         [&](std::string b) {
             for (size_t k = at[5] + 20; k < at[7] - 20; ++k) b[k] = 0x55;
             return b;
         },
         whole,
         {5, 6},
         0,
         TOTAL,
         ""},
        {"CRC-16 flipped in the short last frame: its stated 100 samples",
         crc_flipped(FRAMES),
         whole,
         {FRAMES},
         0,
         TOTAL,
         ""},
        {"the file cut inside frame 15: not lengthened",
         [&](const std::string& b) { return b.substr(0, at[15] + 100); },
         whole,
         {},
         0,
         15 * BLOCK,
         ""},
        {"frames 0 to 2 cut out: the stream begins where its first frame says",
         cut_out(0, 3),
         whole,
         {},
         3 * BLOCK,
         TOTAL,
         ""},
        {"--skip and --until around a damaged frame",
         crc_flipped(7),
         {"--skip", "8000", "--until", "12000"},
         {7},
         8000,
         12000,
         ""},
        {"--skip inside a frame whose header is gone",
         header_gone(7),
         {"--skip", "8500", "--until", "10000"},
         {7},
         8500,
         10000,
         "in.flac: damaged frame near sample 8500\n"},
        {"--until inside a damaged frame", crc_flipped(7), {"--until", "8500"}, {7}, 0, 8500, ""},
    };
    for (const auto& c : cases) {
        const std::string damaged = c.damage(s.bytes);
        std::vector<std::string> options = {"-d", "-F"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Outcome through = decode(damaged, options);
        EXPECT_EQ(through.run.status, 1) << c.what;
        EXPECT_EQ(through.audio.frames(), c.to - c.from) << c.what;
        EXPECT_TRUE(through.audio.samples == expected(s.audio, c.from, c.to, c.silent)) << c.what;
        // The same failures reported as without -F; the summary counts the silence.
        std::vector<std::string> plain_options = {"-d"};
        plain_options.insert(plain_options.end(), c.options.begin(), c.options.end());
        const Outcome plain = decode(damaged, plain_options);
        std::string through_reports = reports(through.run.err);
        if (!c.reported.empty()) {
            const size_t line = through_reports.find(c.reported);
            ASSERT_NE(line, std::string::npos) << c.what << "\n" << through.run.err;
            through_reports.erase(line, c.reported.size());
        }
        EXPECT_EQ(through_reports, reports(plain.run.err)) << c.what;
        EXPECT_NE(through.run.err.find("FAILED (" + std::to_string(c.to - c.from) + " samples"), std::string::npos)
            << c.what << "\n"
            << through.run.err;
        // A test goes on through the damage anyway: -F changes nothing there.
        const RunResult test = decode(damaged, {"-t", "-F"}).run;
        const RunResult plain_test = decode(damaged, {"-t"}).run;
        EXPECT_EQ(test.err, plain_test.err) << c.what;
        EXPECT_EQ(test.status, plain_test.status) << c.what;
    }
}

// A good frame that follows a failure with a number far beyond the end is not believed:
// it is written where the output stands, as without -F, whether STREAMINFO gives the
// length or not (then the lost bytes bound the silence), and no endless silence is written.
TEST(DecodeThroughErrors, FrameNumberedFarAwayIsNotFollowed) {
    const Stream& s = stereo();
    std::string damaged = s.bytes;
    damaged[s.starts[8] - 1] ^= 1;  // frame 7's CRC-16
    damaged = renumbered(damaged, s.starts, 8, uint64_t(1) << 30);
    for (const std::string& stream : {damaged, without_total(damaged)}) {
        const Outcome through = decode(stream, {"-d", "-F"});
        const Outcome plain = decode(stream, {"-d"});
        EXPECT_EQ(through.run.status, 1);
        EXPECT_EQ(through.run.err, plain.run.err);
        EXPECT_EQ(through.audio.samples, plain.audio.samples);
        EXPECT_EQ(through.audio.frames(), TOTAL - BLOCK);
    }
}

TEST(DecodeThroughErrors, UndamagedStreamIsTheSameWithAndWithoutIt) {
    const Stream& s = stereo();
    for (const std::vector<std::string>& range : {std::vector<std::string>{}, {"--skip", "5000", "--until", "9000"}}) {
        std::vector<std::string> options = {"-d"};
        options.insert(options.end(), range.begin(), range.end());
        const Outcome plain = decode(s.bytes, options);
        options.push_back("-F");
        const Outcome through = decode(s.bytes, options);
        EXPECT_EQ(through.run.status, 0);
        EXPECT_EQ(through.run.err, plain.run.err);
        EXPECT_EQ(through.audio.samples, plain.audio.samples);
    }
}

// WAVE's 8-bit samples are unsigned: their silence is 128, raw output's is 0.
TEST(DecodeThroughErrors, SilenceOfEightBitAudio) {
    const Stream s = encoded(make_signal(Signal::Sine, 1, 8, 8000, BLOCK * 6, 3));
    ASSERT_EQ(s.starts.size(), 7u);
    std::string damaged = s.bytes;
    damaged[s.starts[3] - 1] ^= 1;  // frame 2's CRC-16
    TempDir dir;
    write_file(dir.file("in.flac"), damaged);
    for (const bool raw : {false, true}) {
        std::vector<std::string> arguments = {"-d", "-F", "-f", "in.flac", "-o", "out"};
        if (raw) arguments.insert(arguments.begin(), "--raw");
        EXPECT_EQ(run_vurdo(arguments, "", dir.path()).status, 1);
        const std::string out = read_file(dir.file("out"));
        const size_t data = raw ? 0 : 44;
        ASSERT_EQ(out.size(), data + BLOCK * 6);
        for (size_t i = 0; i < BLOCK * 6; ++i) {
            const uint8_t byte = uint8_t(out[data + i]);
            const int32_t sample = s.audio.samples[i];
            const uint8_t want = i / BLOCK == 2 ? (raw ? 0 : 0x80) : uint8_t(raw ? sample : sample + 128);
            ASSERT_EQ(byte, want) << (raw ? "raw " : "WAVE ") << i;
        }
    }
}

}  // namespace
