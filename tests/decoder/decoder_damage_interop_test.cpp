// Damaged, cut and hostile versions of a stream written by flac: the decoder reports the
// documented status near the right sample, goes on with the next frame, and never
// crashes or hangs.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/frame_header.h"
#include "decoder_fixture.h"
#include "support/support.h"

namespace {

constexpr uint32_t BLOCK = 1152;

struct Fixture {
    std::string stream;
    std::vector<size_t> frame_offsets;  // plus the stream's end
    std::vector<int32_t> samples;       // the source, interleaved stereo
    size_t audio_offset = 0;
};

// A 16-bit stereo stream of fixed 1152-sample frames, and where each frame starts.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture made;
        TempDir dir;
        const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, BLOCK * 20 + 100);
        write_file(dir.file("in.wav"), make_wave(audio));
        const RunResult r = run_process({"flac", "--silent", "-f", "-5", "-b", std::to_string(BLOCK), "--no-seektable",
                                         "--no-padding", dir.file("in.wav"), "-o", dir.file("out.flac")});
        EXPECT_EQ(r.status, 0) << r.err;
        made.stream = read_file(dir.file("out.flac"));
        made.samples = audio.samples;
        MemoryDecoder m;
        EXPECT_EQ(open_memory_flac(&m, made.stream), 0);
        made.audio_offset = m->audio_offset;
        made.frame_offsets = frame_starts(made.stream, BLOCK);
        return made;
    }();
    return f;
}

// The source samples without the frames listed.
std::vector<int32_t> samples_without(const std::vector<size_t>& lost_frames) {
    const std::vector<int32_t>& all = fixture().samples;
    std::vector<int32_t> kept;
    for (size_t i = 0; i < all.size(); ++i) {
        const size_t frame = i / 2 / BLOCK;
        if (std::find(lost_frames.begin(), lost_frames.end(), frame) == lost_frames.end()) kept.push_back(all[i]);
    }
    return kept;
}

std::string insert_at(const std::string& s, size_t at, const std::string& bytes) {
    return s.substr(0, at) + bytes + s.substr(at);
}

// Bytes of the frame header at `at` (through the CRC-8), from its coded fields.
size_t header_length(const std::string& s, size_t at) {
    const uint8_t b2 = uint8_t(s[at + 2]), first = uint8_t(s[at + 4]);
    size_t length = 4 + (first < 0x80 ? 1 : size_t(__builtin_clz(~uint32_t(first) << 24)));
    length += (b2 >> 4) == 6 ? 1 : (b2 >> 4) == 7 ? 2 : 0;
    length += (b2 & 15) == 12 ? 1 : ((b2 & 15) == 13 || (b2 & 15) == 14) ? 2 : 0;
    return length + 1;
}

TEST(DecoderDamage, FlippedBitGivesCrcMismatchAndDecodingGoesOn) {
    REQUIRE_PEER("flac");
    const Fixture& f = fixture();
    ASSERT_EQ(f.frame_offsets.size(), 22u);
    int checked = 0;
    for (size_t frame = 1; frame < 20; ++frame) {
        // Flip a bit of the first warm-up or verbatim sample of the first subframe: the
        // frame's structure stays intact, only its CRC-16 tells.
        const size_t subframe = f.frame_offsets[frame] + header_length(f.stream, f.frame_offsets[frame]);
        const uint8_t type_byte = uint8_t(f.stream[subframe]);
        const uint32_t type = (type_byte >> 1) & 0x3F;
        if ((type_byte & 1) != 0 || !(type <= 1 || (type >= 9 && type <= 12) || type >= 32)) continue;
        std::string damaged = f.stream;
        damaged[subframe + 1] = char(damaged[subframe + 1] ^ 0x10);
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, damaged, CHECK_CRC), 0);
        const DecodeResult result = decode_all(m.get());
        ASSERT_EQ(result.statuses.size(), 1u) << "frame " << frame;
        EXPECT_EQ(result.statuses[0].first, DECODE_CRC_MISMATCH);
        EXPECT_EQ(result.statuses[0].second, frame * BLOCK);
        EXPECT_EQ(result.samples, samples_without({frame})) << "frame " << frame;
        // Without CRC checking the frame is delivered as decoded.
        ASSERT_EQ(open_memory_flac(&m, damaged, 0), 0);
        const DecodeResult unchecked = decode_all(m.get());
        EXPECT_TRUE(unchecked.statuses.empty());
        EXPECT_EQ(unchecked.samples.size(), f.samples.size());
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

TEST(DecoderDamage, DamagedHeaderGivesDamagedFrame) {
    REQUIRE_PEER("flac");
    const Fixture& f = fixture();
    struct Patch {
        const char* what;
        bool names_this_frame;  // rejected after the CRC-8, so the frame's own sample is named
        void (*apply)(std::string& s, size_t start, size_t header);
    };
    const Patch patches[] = {
        {"block-size code 0", false, [](std::string& s, size_t at, size_t) { s[at + 2] = char(s[at + 2] & 0x0F); }},
        {"reserved bit", false, [](std::string& s, size_t at, size_t) { s[at + 3] = char(s[at + 3] ^ 0x01); }},
        {"assignment 11", false,
         [](std::string& s, size_t at, size_t) { s[at + 3] = char((s[at + 3] & 0x0F) | 0xB0); }},
        {"coded number 10xxxxxx", false, [](std::string& s, size_t at, size_t) { s[at + 4] = char(0x80); }},
        {"CRC-8", false, [](std::string& s, size_t at, size_t header) { s[at + header - 1] ^= 0x5A; }},
        {"subframe zero bit", true, [](std::string& s, size_t at, size_t header) { s[at + header] ^= char(0x80); }},
    };
    for (const Patch& p : patches) {
        const size_t frame = 7, start = f.frame_offsets[frame];
        std::string damaged = f.stream;
        p.apply(damaged, start, header_length(f.stream, start));
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, damaged, CHECK_CRC | CHECK_MD5), 0);
        const DecodeResult result = decode_all(m.get());
        ASSERT_GE(result.statuses.size(), 2u) << p.what;
        EXPECT_EQ(result.statuses[0].first, DECODE_DAMAGED_FRAME) << p.what;
        EXPECT_EQ(result.statuses[0].second, (p.names_this_frame ? frame : frame - 1) * BLOCK) << p.what;
        // Further statuses come from false sync codes inside the damaged frame; the MD5
        // comparison at the end reports the missing samples.
        for (size_t i = 1; i + 1 < result.statuses.size(); ++i) {
            EXPECT_TRUE(result.statuses[i].first == DECODE_DAMAGED_FRAME ||
                        result.statuses[i].first == DECODE_CRC_MISMATCH);
        }
        EXPECT_EQ(result.statuses.back().first, DECODE_MD5_MISMATCH) << p.what;
        EXPECT_EQ(result.samples, samples_without({frame})) << p.what;
    }
}

TEST(DecoderDamage, CutStreamEndsQuietlyAtTheLastWholeFrame) {
    REQUIRE_PEER("flac");
    const Fixture& f = fixture();
    for (const size_t frame : {size_t(0), size_t(3), size_t(8), size_t(20)}) {
        const size_t start = f.frame_offsets[frame], size = f.frame_offsets[frame + 1] - start;
        // Cut inside the sync code, the header, the subframes and the CRC-16 footer.
        for (const size_t into : {size_t(1), size_t(5), size / 2, size - 2, size - 1}) {
            const size_t length = start + into;
            const std::string cut = f.stream.substr(0, length);
            for (const size_t chunk : {size_t(0), size_t(1)}) {
                MemoryDecoder m;
                ASSERT_EQ(open_memory_flac(&m, cut, CHECK_CRC, chunk), 0);
                const DecodeResult result = decode_all(m.get());
                EXPECT_TRUE(result.statuses.empty()) << frame << " " << into;
                std::vector<size_t> lost;
                for (size_t g = frame; g <= 20; ++g) lost.push_back(g);
                EXPECT_EQ(result.samples, samples_without(lost)) << frame << " " << into;
                // With the MD5 checked, the missing samples show once at the end.
                ASSERT_EQ(open_memory_flac(&m, cut, CHECK_CRC | CHECK_MD5, chunk), 0);
                const DecodeResult checked = decode_all(m.get());
                ASSERT_EQ(checked.statuses.size(), 1u);
                EXPECT_EQ(checked.statuses[0].first, DECODE_MD5_MISMATCH);
                EXPECT_EQ(decoder_read_frame(m.get()), 0);
            }
        }
    }
}

TEST(DecoderDamage, GarbageBetweenFramesIsSkipped) {
    REQUIRE_PEER("flac");
    const Fixture& f = fixture();
    const size_t at = f.frame_offsets[9];
    // Without anything that looks like a sync code: no status at all.
    const std::string quiet = insert_at(f.stream, at, std::string("\x00\x12\xFF\x00garbage\xFE\xFF\x7F", 14));
    // A false sync code whose header fails: one damaged frame, then the next frame.
    const std::string noisy = insert_at(f.stream, at, std::string("\xFF\xF8\x00\x00", 4));
    // 0xFF 0xFF 0xF8: the second 0xFF starts the sync code.
    const std::string doubled = insert_at(f.stream, at, std::string("\xFF", 1));
    for (const auto& [stream, statuses] : {std::pair{quiet, 0u}, std::pair{noisy, 1u}, std::pair{doubled, 0u}}) {
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream), 0);
        const DecodeResult result = decode_all(m.get());
        ASSERT_EQ(result.statuses.size(), statuses);
        if (statuses) {
            EXPECT_EQ(result.statuses[0].first, DECODE_DAMAGED_FRAME);
        }
        EXPECT_EQ(result.samples, f.samples);
    }
}

// Raw 16-bit stereo samples, little-endian and interleaved, as values.
std::vector<int32_t> raw_samples(const std::string& bytes) {
    std::vector<int32_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

// Decoding through errors against flac -F: the same length and the same samples outside
// the frames lost, which vurdo writes as silence. flac 1.4.2 also writes the frame after
// a damaged one as silence, and leaves a damaged last frame out: those frames are held
// to the source instead, and the last frame's length is vurdo's alone (its header states
// it, so the output keeps STREAMINFO's length).
TEST(DecoderDamage, DecodeThroughErrorsMatchesFlac) {
    REQUIRE_PEER("flac");
    const Fixture& f = fixture();
    const std::vector<size_t>& at = f.frame_offsets;
    const size_t total = f.samples.size() / 2, last = at.size() - 2;
    const struct {
        const char* what;
        std::string stream;
        std::vector<size_t> lost;  // frames vurdo writes as silence
        size_t flac_samples;
    } cases[] = {
        {"flipped CRC-16",
         f.stream.substr(0, at[8] - 1) + char(f.stream[at[8] - 1] ^ 1) + f.stream.substr(at[8]),
         {7},
         total},
        // The rest of the frame is read from the next one, whose header is then lost too.
        {"frame cut short", f.stream.substr(0, (at[7] + at[8]) / 2) + f.stream.substr(at[8]), {7, 8}, total},
        {"destroyed header", f.stream.substr(0, at[7]) + std::string(6, '\0') + f.stream.substr(at[7] + 6), {7}, total},
        {"damaged last frame",
         f.stream.substr(0, f.stream.size() - 1) + char(f.stream.back() ^ 1),
         {last},
         last * BLOCK},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.flac"), c.stream);
        const RunResult ours = run_vurdo({"-d", "-F", "--raw", dir.file("in.flac"), "-o", dir.file("vurdo.raw")});
        EXPECT_EQ(ours.status, 1) << c.what;
        const RunResult theirs = run_process({"flac", "-s", "-d", "-F", "--force-raw-format", "--endian=little",
                                              "--sign=signed", dir.file("in.flac"), "-o", dir.file("flac.raw")});
        const std::vector<int32_t> vurdo = raw_samples(read_file(dir.file("vurdo.raw")));
        const std::vector<int32_t> flac = raw_samples(read_file(dir.file("flac.raw")));
        ASSERT_EQ(vurdo.size() / 2, total) << c.what;
        EXPECT_EQ(flac.size() / 2, c.flac_samples) << c.what << ": " << theirs.err;
        for (size_t frame = 0; frame <= last; ++frame) {
            const size_t begin = frame * BLOCK * 2, end = std::min(vurdo.size(), begin + BLOCK * 2);
            const std::vector<int32_t> ours_here(vurdo.begin() + long(begin), vurdo.begin() + long(end));
            if (std::find(c.lost.begin(), c.lost.end(), frame) != c.lost.end()) {
                EXPECT_EQ(ours_here, std::vector<int32_t>(end - begin, 0)) << c.what << ": frame " << frame;
                continue;
            }
            EXPECT_TRUE(std::equal(ours_here.begin(), ours_here.end(), f.samples.begin() + long(begin)))
                << c.what << ": frame " << frame;
            if (end > flac.size()) continue;
            const std::vector<int32_t> flac_here(flac.begin() + long(begin), flac.begin() + long(end));
            if (flac_here != std::vector<int32_t>(end - begin, 0)) {
                EXPECT_EQ(ours_here, flac_here) << c.what << ": frame " << frame;
            }
        }
    }
}

// Random damage of every kind: decoding and seeking always end, within bounds (the
// sanitizer build holds them to that), and never deliver more than a frame per call.
TEST(DecoderDamage, RandomDamageNeverCrashesOrHangs) {
    REQUIRE_PEER("flac");
    const Fixture& f = fixture();
    const uint32_t seed = 20261216;
    std::mt19937 random(seed);
    for (int round = 0; round < 300; ++round) {
        std::string s = f.stream;
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = f.audio_offset + random() % (s.size() - f.audio_offset);
            switch (random() % 4) {
                case 0:
                    s[at] = char(s[at] ^ (1 << (random() % 8)));
                    break;
                case 1:
                    s[at] = char(random());
                    break;
                case 2:
                    s = insert_at(s, at, std::string(1 + random() % 40, char(random())));
                    break;
                default:
                    s.resize(std::max(f.audio_offset + 1, at));
                    break;
            }
        }
        for (const size_t chunk : {size_t(0), size_t(3)}) {
            MemoryDecoder m;
            ASSERT_EQ(open_memory_flac(&m, s, CHECK_CRC | CHECK_MD5, chunk), 0);
            m->reference_path = round % 2 == 1;
            const DecodeResult result = decode_all(m.get(), 100000);
            EXPECT_LE(result.statuses.size() + result.samples.size() / 2, 100000u)
                << "seed " << seed << " round " << round;
            ASSERT_EQ(open_memory_flac(&m, s, CHECK_CRC, chunk), 0);
            if (decoder_seek(m.get(), random() % (BLOCK * 22)) == 0) decode_all(m.get(), 100000);
        }
    }
}

}  // namespace
