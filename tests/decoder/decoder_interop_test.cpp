// Streams written by the reference flac, by ffmpeg and by flake decode to exactly the
// samples `flac -d` gives, through the fast path, the reference path and a read callback
// that hands out one byte at a time; seeking lands on the same samples.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder_fixture.h"
#include "support/support.h"

namespace {

// The index of the first difference, or -1.
long first_difference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return long(i);
    }
    return a.size() == b.size() ? -1 : long(n);
}

// Samples as `flac -d` gives them (a WAVE file parsed back), interleaved.
std::vector<int32_t> flac_reference(const TempDir& dir, const std::string& flac_bytes) {
    write_file(dir.file("ref.flac"), flac_bytes);
    const RunResult r = run_process({"flac", "--silent", "-d", "-f", dir.file("ref.flac"), "-o", dir.file("ref.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    Audio audio;
    EXPECT_TRUE(parse_wave(read_file(dir.file("ref.wav")), &audio));
    return audio.samples;
}

// Decodes the stream three ways and expects every one to give `expected` with no status.
void expect_decodes_to(const std::string& flac_bytes, const std::vector<int32_t>& expected, const std::string& label) {
    struct Way {
        const char* name;
        size_t chunk;
        bool reference;
    };
    for (const Way way : {Way{"fast", 0, false}, Way{"reference", 0, true}, Way{"byte by byte", 1, false}}) {
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, flac_bytes, CHECK_CRC | CHECK_MD5, way.chunk), 0) << label;
        m->reference_path = way.reference;
        const DecodeResult result = decode_all(m.get());
        EXPECT_TRUE(result.statuses.empty()) << label << " " << way.name << ": status " << result.statuses[0].first
                                             << " near sample " << result.statuses[0].second;
        EXPECT_EQ(first_difference(result.samples, expected), -1)
            << label << " " << way.name << ": " << result.samples.size() << " samples decoded, " << expected.size()
            << " expected";
    }
}

struct PeerCase {
    std::string label;
    Signal signal;
    uint32_t channels, bits, rate;
    size_t frames;
    std::vector<std::string> arguments;  // encoder options
};

// Encodes with the tool ("flac", "ffmpeg" or "flake") and returns the stream.
std::string encode_with(const TempDir& dir, const std::string& tool, const Audio& audio,
                        const std::vector<std::string>& arguments) {
    write_file(dir.file("in.wav"), make_wave(audio));
    std::vector<std::string> argv;
    if (tool == "flac") {
        argv = {"flac", "--silent", "-f", "--lax"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), {dir.file("in.wav"), "-o", dir.file("out.flac")});
    } else if (tool == "ffmpeg") {
        argv = {"ffmpeg", "-v", "error", "-y", "-i", dir.file("in.wav"), "-c:a", "flac"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(dir.file("out.flac"));
    } else {
        argv = {"flake", "-q"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), {dir.file("in.wav"), "-o", dir.file("out.flac")});
    }
    const RunResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return read_file(dir.file("out.flac"));
}

void run_cases(const std::string& tool, const std::vector<PeerCase>& cases) {
    TempDir dir;
    for (const PeerCase& c : cases) {
        const Audio audio = make_signal(c.signal, c.channels, c.bits, c.rate, c.frames);
        const std::string flac_bytes = encode_with(dir, tool, audio, c.arguments);
        const std::string label = tool + " " + c.label;
        const std::vector<int32_t> reference = flac_reference(dir, flac_bytes);
        ASSERT_EQ(first_difference(reference, audio.samples), -1) << label << ": flac -d differs from the source";
        expect_decodes_to(flac_bytes, reference, label);
    }
}

using S = Signal;

TEST(DecoderInterop, FlacLevels) {
    REQUIRE_PEER("flac");
    std::vector<PeerCase> cases;
    static const char* const LEVELS[] = {"-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8"};
    for (const char* level : LEVELS) cases.push_back({level, S::Mixed, 2, 16, 44100, 20000, {level}});
    cases.push_back({"-8 -e -p", S::Mixed, 2, 16, 44100, 12000, {"-8", "-e", "-p"}});
    cases.push_back({"-l 32", S::Chirp, 2, 16, 44100, 12000, {"-8", "-l", "32"}});
    cases.push_back({"-l 32 24-bit", S::Mixed, 2, 24, 96000, 12000, {"-8", "-l", "32", "-p"}});
    cases.push_back({"-r 15", S::Noise, 1, 16, 44100, 65536, {"-8", "-b", "32768", "-r", "15"}});
    run_cases("flac", cases);
}

TEST(DecoderInterop, FlacBlockSizes) {
    REQUIRE_PEER("flac");
    std::vector<PeerCase> cases;
    for (uint32_t size : {16u, 17u, 192u, 576u, 1000u, 1152u, 4096u, 4097u, 4608u, 65535u}) {
        const std::string b = std::to_string(size);
        const size_t frames = size >= 4096 ? size * 2 + 123 : 9000;
        cases.push_back({"-b " + b, S::Mixed, size > 4608 ? 1u : 2u, 16, 44100, frames, {"-8", "-b", b}});
    }
    run_cases("flac", cases);
}

TEST(DecoderInterop, FlacChannelsAndDepths) {
    REQUIRE_PEER("flac");
    std::vector<PeerCase> cases;
    for (uint32_t channels = 1; channels <= 8; ++channels) {
        cases.push_back({std::to_string(channels) + " channels", S::Mixed, channels, 16, 44100, 6000, {"-5"}});
    }
    cases.push_back({"8-bit", S::Mixed, 2, 8, 44100, 9000, {"-8"}});
    cases.push_back({"12-bit", S::Mixed, 2, 12, 44100, 9000, {"-8"}});
    cases.push_back({"20-bit", S::Mixed, 2, 20, 96000, 9000, {"-8"}});
    cases.push_back({"24-bit", S::Mixed, 2, 24, 96000, 9000, {"-8"}});
    cases.push_back({"24-bit noise", S::FullScaleNoise, 2, 24, 48000, 5000, {"-5"}});
    cases.push_back({"32-bit", S::Mixed, 2, 32, 48000, 9000, {"-8"}});
    cases.push_back({"32-bit mono", S::Sine, 1, 32, 48000, 9000, {"-8"}});
    cases.push_back({"32-bit noise", S::FullScaleNoise, 2, 32, 48000, 5000, {"-5"}});
    cases.push_back({"wasted bits", S::Square, 2, 24, 48000, 9000, {"-5"}});
    run_cases("flac", cases);
}

TEST(DecoderInterop, FlacThirtyThreeBitSide) {
    // Right = -left at full scale: the side channel needs 33 bits and flac codes it so.
    REQUIRE_PEER("flac");
    TempDir dir;
    for (const char* level : {"-0", "-5", "-8"}) {
        Audio audio = make_signal(S::Sine, 2, 32, 48000, 9000);
        for (size_t i = 0; i < audio.frames(); ++i) {
            const int64_t left = int64_t(audio.samples[2 * i]) * 3 / 2;
            audio.samples[2 * i] = int32_t(std::clamp<int64_t>(left, INT32_MIN + 1, INT32_MAX));
            audio.samples[2 * i + 1] = -audio.samples[2 * i];
        }
        const std::string flac_bytes = encode_with(dir, "flac", audio, {level});
        const std::vector<int32_t> reference = flac_reference(dir, flac_bytes);
        ASSERT_EQ(first_difference(reference, audio.samples), -1);
        expect_decodes_to(flac_bytes, reference, std::string("33-bit side ") + level);
    }
}

TEST(DecoderInterop, FlacSampleRates) {
    REQUIRE_PEER("flac");
    std::vector<PeerCase> cases;
    static const uint32_t RATES[] = {8000,  11025, 12345,  16000,  22050,  32000,  44101, 48000,
                                     88200, 96000, 100000, 176400, 192000, 384000, 655370};
    for (uint32_t rate : RATES) cases.push_back({std::to_string(rate) + " Hz", S::Sine, 2, 16, rate, 5000, {"-5"}});
    run_cases("flac", cases);
}

TEST(DecoderInterop, Ffmpeg) {
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("flac");
    run_cases(
        "ffmpeg",
        {
            {"level 12 stereo", S::Mixed, 2, 16, 44100, 30000, {"-compression_level", "12"}},
            {"level 12 mono", S::Chirp, 1, 16, 44100, 20000, {"-compression_level", "12"}},
            {"level 12 24-bit", S::Mixed, 2, 24, 96000, 20000, {"-compression_level", "12"}},
            {"level 12 6 channels", S::Mixed, 6, 16, 48000, 10000, {"-compression_level", "12"}},
            {"exact rice", S::Noise, 2, 16, 44100, 20000, {"-compression_level", "12", "-exact_rice_parameters", "1"}},
        });
}

TEST(DecoderInterop, FlakeVariableBlockSizes) {
    REQUIRE_PEER("flake");
    REQUIRE_PEER("flac");
    run_cases("flake", {
                           {"-12 -v 1", S::Mixed, 2, 16, 44100, 40000, {"-12", "-v", "1"}},
                           {"-12 -v 2", S::Mixed, 2, 16, 44100, 40000, {"-12", "-v", "2"}},
                           {"-8 -v 1 mono", S::Chirp, 1, 16, 44100, 30000, {"-8", "-v", "1"}},
                           {"-0", S::Mixed, 2, 16, 44100, 20000, {"-0"}},
                       });
}

// Seeking gives exactly the reference samples from the target on. (flake 0.11 marks its
// variable block size frames as fixed ones while numbering them by sample, so its streams
// cannot be bisected; the corpus holds a conforming variable block size stream.)
TEST(DecoderInterop, SeekLandsOnTheReferenceSamples) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Audio audio = make_signal(S::Mixed, 2, 16, 44100, 100000);
    struct Stream {
        const char* label;
        std::string bytes;
    };
    const Stream streams[] = {
        {"flac -b 1152", encode_with(dir, "flac", audio, {"-5", "-b", "1152"})},
        {"flac -b 4096", encode_with(dir, "flac", audio, {"-8"})},
    };
    const uint64_t total = audio.frames();
    for (const Stream& s : streams) {
        const std::vector<int32_t> reference = flac_reference(dir, s.bytes);
        ASSERT_EQ(reference.size(), total * 2);
        for (uint64_t target : {uint64_t(0), uint64_t(1), uint64_t(1151), uint64_t(1152), uint64_t(50001),
                                uint64_t(77777), total - 1, total}) {
            MemoryDecoder m;
            ASSERT_EQ(open_memory_flac(&m, s.bytes), 0);
            ASSERT_EQ(decoder_seek(m.get(), target), 0) << s.label << " target " << target;
            const DecodeResult result = decode_all(m.get());
            EXPECT_TRUE(result.statuses.empty()) << s.label << " target " << target;
            const std::vector<int32_t> expected(reference.begin() + long(target * 2), reference.end());
            EXPECT_EQ(first_difference(result.samples, expected), -1) << s.label << " target " << target;
            if (target < total) {
                EXPECT_EQ(result.first_sample, target) << s.label;
            }
        }
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, s.bytes), 0);
        EXPECT_EQ(decoder_seek(m.get(), total + 1), DECODE_ERROR) << s.label;
        ASSERT_EQ(open_memory_flac(&m, s.bytes, CHECK_CRC | CHECK_MD5, 0, false), 0);
        EXPECT_EQ(decoder_seek(m.get(), 10), DECODE_READ_ERROR) << s.label;
        EXPECT_EQ(m.input.reads, 0u) << "nothing is read before the seek is refused";
    }
}

}  // namespace
