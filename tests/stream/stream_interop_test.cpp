// Streams made by the encoder checked by the reference tools: `flac -t` accepts them,
// `flac -d` gives back the samples bit for bit, and metaflac reads the STREAMINFO the
// encoder produced.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "stream/encode_support.h"

namespace {

struct Case {
    uint32_t level;
    uint32_t channels;
    uint32_t bits;
    uint32_t rate;
    uint32_t block_size;  // 0 = the level's
    size_t frames;
    Signal signal;
};

std::string describe(const Case& c) {
    std::ostringstream s;
    s << "level " << c.level << ", " << c.channels << " ch, " << c.bits << " bits, " << c.rate << " Hz, block "
      << c.block_size << ", " << c.frames << " frames, signal " << int(c.signal);
    return s.str();
}

// Levels 9 and 10 search block sizes in stereo; that needs the LPC analysis.
bool needs_lpc(const Case& c) { return c.level >= 9 && c.channels == 2 && c.bits < 32; }

std::string metaflac_show(const std::string& path) {
    const RunResult r = run_process({"metaflac", "--show-min-blocksize", "--show-max-blocksize", "--show-min-framesize",
                                     "--show-max-framesize", "--show-sample-rate", "--show-channels", "--show-bps",
                                     "--show-total-samples", "--show-md5sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string expected_show(const Encoded& e) {
    const uint8_t* s = e.streaminfo;
    const uint64_t format = load_be(s + 10, 8);
    std::ostringstream out;
    out << load_be(s, 2) << "\n"
        << load_be(s + 2, 2) << "\n"
        << load_be(s + 4, 3) << "\n"
        << load_be(s + 7, 3) << "\n"
        << (format >> 44) << "\n"
        << ((format >> 41) & 7) + 1 << "\n"
        << ((format >> 36) & 31) + 1 << "\n"
        << (format & 0xFFFFFFFFFull) << "\n";
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", s[18 + i]);
        out << hex;
    }
    out << "\n";
    return out.str();
}

void check_case(const Case& c) {
    SCOPED_TRACE(describe(c));
    const Audio audio = make_signal(c.signal, c.channels, c.bits, c.rate, c.frames, c.level + 7);
    const Encoded e = encode_audio(audio, c.level, c.block_size);
    ASSERT_EQ(e.status, 0);
    TempDir dir;
    const std::string flac = dir.file("x.flac");
    write_file(flac, e.stream());
    expect_reference_decodes_to(flac, audio);
    EXPECT_EQ(metaflac_show(flac), expected_show(e));

    // STREAMINFO against the frames actually written.
    uint32_t min_frame = ~0u, max_frame = 0, max_block = 0;
    uint64_t total = 0, offset = 0;
    for (const Frame& f : e.frame_list) {
        EXPECT_EQ(f.first_sample, total);
        EXPECT_EQ(f.start_offset, offset);
        min_frame = std::min(min_frame, f.frame_bytes);
        max_frame = std::max(max_frame, f.frame_bytes);
        max_block = std::max(max_block, f.block_size);
        total += f.block_size;
        offset += f.frame_bytes;
    }
    EXPECT_EQ(total, c.frames);
    EXPECT_EQ(offset, e.frames.size());
    if (!e.frame_list.empty()) {
        EXPECT_EQ(load_be(e.streaminfo + 4, 3), min_frame);
        EXPECT_EQ(load_be(e.streaminfo + 7, 3), max_frame);
        EXPECT_LE(max_block, load_be(e.streaminfo + 2, 2));
    }
}

void check_cases(const std::vector<Case>& cases) {
    const bool lpc = lpc_linked();
    for (const Case& c : cases) {
        if (needs_lpc(c) && !lpc) continue;
        check_case(c);
    }
}

TEST(StreamInterop, EveryLevel) {
    REQUIRE_PEER("flac");
    std::vector<Case> cases;
    for (uint32_t level = 0; level <= 10; ++level) {
        cases.push_back({level, 2, 16, 44100, 0, 40000, Signal::Mixed});
        cases.push_back({level, 1, 16, 44100, 0, 20000, Signal::Chirp});
        cases.push_back({level, 2, 24, 96000, 0, 20000, Signal::Noise});
    }
    check_cases(cases);
}

TEST(StreamInterop, ChannelCounts) {
    REQUIRE_PEER("flac");
    std::vector<Case> cases;
    for (uint32_t channels = 1; channels <= 8; ++channels) {
        cases.push_back({channels % 3 == 0 ? 0u : 5u, channels, 16, 48000, 0, 9000, Signal::Sine});
        cases.push_back({2, channels, 24, 44100, 1024, 5000, Signal::Mixed});
        cases.push_back({8, channels, 8, 22050, 0, 5000, Signal::Noise});
    }
    check_cases(cases);
}

TEST(StreamInterop, SampleWidths) {
    REQUIRE_PEER("flac");
    std::vector<Case> cases;
    for (uint32_t bits = 4; bits <= 32; ++bits) {
        cases.push_back({bits % 2 ? 1u : 2u, 2, bits, 44100, 0, 6000, Signal::Mixed});
        cases.push_back({6, 1, bits, 44100, 0, 5000, Signal::FullScaleNoise});
        cases.push_back({0, 2, bits, 44100, 0, 3000, Signal::Square});
    }
    check_cases(cases);
}

TEST(StreamInterop, SampleRates) {
    REQUIRE_PEER("flac");
    std::vector<Case> cases;
    for (const uint32_t rate :
         {1u, 8000u, 11000u, 11025u, 44100u, 50000u, 65535u, 65536u, 100000u, 352800u, 655350u, 700001u, 1048575u}) {
        cases.push_back({1, 2, 16, rate, 0, 3000, Signal::Sine});
    }
    check_cases(cases);
}

TEST(StreamInterop, BlockSizesAndLengths) {
    REQUIRE_PEER("flac");
    std::vector<Case> cases;
    for (const uint32_t block : {16u, 17u, 192u, 255u, 256u, 257u, 576u, 1000u, 4608u, 32768u, 65535u}) {
        cases.push_back({block % 2 ? 0u : 2u, 2, 16, 44100, block, size_t(block) * 2 + 5, Signal::Mixed});
    }
    for (const uint32_t level : {0u, 2u, 5u, 9u}) {
        const uint32_t block = 1152;
        for (const size_t frames : {size_t(0), size_t(1), size_t(block - 1), size_t(block), size_t(block + 1)}) {
            cases.push_back({level, 2, 16, 44100, block, frames, Signal::Noise});
            cases.push_back({level, 1, 24, 44100, block, frames, Signal::Sine});
        }
    }
    check_cases(cases);
}

TEST(StreamInterop, SpecialSignals) {
    REQUIRE_PEER("flac");
    std::vector<Case> cases;
    for (const Signal signal : {Signal::Silence, Signal::Dc, Signal::Impulses, Signal::FullScaleNoise}) {
        for (const uint32_t level : {0u, 1u, 5u, 8u}) {
            cases.push_back({level, 2, 16, 44100, 0, 10000, signal});
            cases.push_back({level, 2, 32, 44100, 0, 5000, signal});
        }
    }
    check_cases(cases);
}

}  // namespace
