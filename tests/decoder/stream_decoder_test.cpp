// The stream decoder: stereo undo, the MD5 of the audio, CRC statuses, chunked input,
// and seeking on hand-built streams.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/md5.h"
#include "decoder_fixture.h"
#include "support/support.h"

namespace {

// A frame of VERBATIM subframes, channel c holding values[c] at `widths[c]` bits.
std::string verbatim_frame(const HeaderSpec& h, const std::vector<std::vector<int64_t>>& values,
                           const std::vector<uint32_t>& widths) {
    BitSink s = frame_header(h);
    for (size_t c = 0; c < values.size(); ++c) {
        s.put(0x02, 8);  // zero bit, VERBATIM, no wasted bits
        for (const int64_t v : values[c]) s.put_signed(v, widths[c]);
    }
    return finish_frame(s);
}

// The same stereo samples under each channel assignment.
std::string stereo_frame(uint32_t assignment, uint32_t bits, const std::vector<int32_t>& left,
                         const std::vector<int32_t>& right) {
    HeaderSpec h;
    h.block_size = uint32_t(left.size());
    h.assignment = assignment;
    h.sample_size_code = 0;
    std::vector<int64_t> a, b;
    for (size_t n = 0; n < left.size(); ++n) {
        const int64_t l = left[n], r = right[n], side = l - r;
        switch (assignment) {
            case 8:
                a.push_back(l);
                b.push_back(side);
                break;
            case 9:
                a.push_back(side);
                b.push_back(r);
                break;
            case 10:
                a.push_back((l + r) >> 1);
                b.push_back(side);
                break;
            default:
                a.push_back(l);
                b.push_back(r);
                break;
        }
    }
    const uint32_t side_a = assignment == 9 ? 1 : 0, side_b = assignment == 8 || assignment == 10 ? 1 : 0;
    return verbatim_frame(h, {a, b}, {bits + side_a, bits + side_b});
}

TEST(StreamDecoder, EveryStereoAssignmentRestoresLeftAndRight) {
    for (const uint32_t bits : {8u, 16u, 24u, 32u}) {
        const int64_t high = (int64_t(1) << (bits - 1)) - 1, low = -high - 1;
        // Extremes in both directions and odd sides (mid/side takes the lost bit from the side).
        const std::vector<int32_t> left = {int32_t(high),
                                           int32_t(low),
                                           int32_t(high),
                                           int32_t(low),
                                           0,
                                           -1,
                                           1,
                                           3,
                                           -3,
                                           int32_t(high),
                                           7,
                                           8,
                                           int32_t(low),
                                           100,
                                           -101,
                                           5};
        const std::vector<int32_t> right = {int32_t(low),
                                            int32_t(high),
                                            int32_t(high),
                                            int32_t(low),
                                            -1,
                                            0,
                                            2,
                                            -4,
                                            3,
                                            int32_t(high - 1),
                                            -8,
                                            8,
                                            int32_t(low + 1),
                                            99,
                                            50,
                                            -6};
        for (const uint32_t assignment : {1u, 8u, 9u, 10u}) {
            const std::string stream = stream_start(2, bits, 16) + stereo_frame(assignment, bits, left, right);
            for (const bool reference : {false, true}) {
                MemoryDecoder m;
                ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC), 0);
                m->reference_path = reference;
                ASSERT_EQ(decoder_read_frame(m.get()), 16) << bits << " bits, assignment " << assignment;
                EXPECT_EQ(std::vector<int32_t>(m->output[0], m->output[0] + 16), left) << bits << " " << assignment;
                EXPECT_EQ(std::vector<int32_t>(m->output[1], m->output[1] + 16), right) << bits << " " << assignment;
            }
        }
    }
}

TEST(StreamDecoder, ThirtyThreeBitSideChannelThroughFixedAndLpc) {
    // 32-bit left/side: the side channel as FIXED order 2 and as LPC order 1, both 33 bits.
    const std::vector<int64_t> left = {INT32_MAX,      INT32_MAX - 5,  INT32_MAX - 10, INT32_MAX - 15,
                                       INT32_MAX - 20, INT32_MAX - 25, INT32_MAX - 30, INT32_MAX - 35};
    std::vector<int64_t> right, side;
    for (size_t n = 0; n < left.size(); ++n) right.push_back(INT32_MIN + int64_t(n) * 3);
    for (size_t n = 0; n < left.size(); ++n) side.push_back(left[n] - right[n]);
    for (const bool lpc : {false, true}) {
        HeaderSpec h;
        h.block_size = 8;
        h.assignment = 8;
        h.sample_size_code = 7;
        BitSink s = frame_header(h);
        s.put(0x02, 8);
        for (const int64_t v : left) s.put_signed(v, 32);
        const uint32_t order = lpc ? 1 : 2;
        s.put(0, 1);
        s.put(lpc ? 32 : 10, 6);
        s.put(0, 1);
        for (uint32_t n = 0; n < order; ++n) s.put_signed(side[n], 33);
        if (lpc) {
            s.put(3, 4);  // precision 4
            s.put(2, 5);  // shift 2
            s.put_signed(4, 4);
        }
        s.put(1, 2);
        s.put(0, 4);
        s.put(12, 5);
        for (size_t n = order; n < side.size(); ++n) {
            const int64_t prediction = lpc ? side[n - 1] : 2 * side[n - 1] - side[n - 2];
            s.put_rice(int32_t(side[n] - prediction), 12);
        }
        const std::string stream = stream_start(2, 32, 16) + finish_frame(s);
        for (const size_t chunk : {size_t(0), size_t(1)}) {
            MemoryDecoder m;
            ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC, chunk), 0);
            ASSERT_EQ(decoder_read_frame(m.get()), 8) << (lpc ? "LPC" : "FIXED");
            EXPECT_EQ(std::vector<int64_t>(m->output[0], m->output[0] + 8), left);
            EXPECT_EQ(std::vector<int64_t>(m->output[1], m->output[1] + 8), right);
        }
    }
}

// The MD5 of interleaved samples as (bits + 7) / 8 little-endian bytes.
std::string md5_of(const std::vector<int32_t>& interleaved, uint32_t bits) {
    std::string bytes;
    for (const int32_t v : interleaved) bytes += le_bytes(uint32_t(v), int((bits + 7) / 8));
    Md5Context context;
    md5_init(&context);
    md5_update(&context, bytes.data(), bytes.size());
    uint8_t digest[16];
    md5_final(&context, digest);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// STREAMINFO's MD5 sits at byte 8 + 18 of a stream from stream_start.
std::string with_md5(std::string stream, const std::string& md5) { return stream.replace(26, 16, md5); }

TEST(StreamDecoder, Md5UsesStreamInfoWidths) {
    for (const uint32_t bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        const int64_t high = (int64_t(1) << (bits - 1)) - 1;
        std::vector<int32_t> left, right, interleaved;
        for (int n = 0; n < 16; ++n) {
            left.push_back(int32_t(n % 3 == 0 ? high : -high + n));
            right.push_back(int32_t(n * 7 - 50));
            interleaved.push_back(left.back());
            interleaved.push_back(right.back());
        }
        const std::string frames = stereo_frame(10, bits, left, right) + stereo_frame(1, bits, left, right);
        interleaved.insert(interleaved.end(), interleaved.begin(), interleaved.end());
        const std::string good = with_md5(stream_start(2, bits, 16) + frames, md5_of(interleaved, bits));
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, good), 0);
        EXPECT_TRUE(decode_all(m.get()).statuses.empty()) << bits;
        // A different MD5 is reported once, and then the stream has ended.
        const std::string bad = with_md5(good, std::string(16, '\x01'));
        ASSERT_EQ(open_memory_flac(&m, bad), 0);
        ASSERT_EQ(decoder_read_frame(m.get()), 16);
        ASSERT_EQ(decoder_read_frame(m.get()), 16);
        EXPECT_EQ(decoder_read_frame(m.get()), DECODE_MD5_MISMATCH);
        EXPECT_EQ(decoder_read_frame(m.get()), 0);
        // Without CHECK_MD5, or with an MD5 of all zeros, nothing is compared.
        ASSERT_EQ(open_memory_flac(&m, bad, CHECK_CRC), 0);
        EXPECT_TRUE(decode_all(m.get()).statuses.empty());
        ASSERT_EQ(open_memory_flac(&m, stream_start(2, bits, 16) + frames), 0);
        EXPECT_TRUE(decode_all(m.get()).statuses.empty());
    }
}

// A WAVE file or a new FLAC stream cannot hold audio whose format changes between frames:
// frames in another rate, channel count or bit depth than STREAMINFO's are not delivered,
// and only the first frame of each such run is reported.
TEST(StreamDecoder, FramesInAnotherFormatAreReportedOncePerRunAndSkipped) {
    struct Piece {
        uint32_t rate_code, assignment, size_code;
    };
    const Piece stream_format{9, 0, 4}, rate{8, 0, 4}, bits{9, 0, 1}, channels{9, 1, 4};
    const std::vector<Piece> pieces = {stream_format, rate, rate, stream_format, bits, channels, channels};
    std::string stream = stream_start(1, 16, 16);
    for (size_t f = 0; f < pieces.size(); ++f) {
        HeaderSpec h;
        h.block_size = 16;
        h.number = f;
        h.sample_rate_code = pieces[f].rate_code;
        h.assignment = pieces[f].assignment;
        h.sample_size_code = pieces[f].size_code;
        BitSink s = frame_header(h);
        for (uint32_t c = 0; c <= pieces[f].assignment; ++c) {
            s.put(0, 8);
            s.put_signed(int64_t(f), pieces[f].size_code == 1 ? 8 : 16);
        }
        stream += finish_frame(s);
    }
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, stream), 0);
    std::vector<std::string> seen;
    for (int32_t n; (n = decoder_read_frame(m.get())) != 0;) {
        const FrameFormat& f = m->frame_format;
        seen.push_back(n > 0 ? "frame " + std::to_string(m->output[0][0])
                             : std::to_string(n) + " at " + std::to_string(m->output_first_sample) + ": " +
                                   std::to_string(f.sample_rate) + " Hz " + std::to_string(f.channels) + "x" +
                                   std::to_string(f.bits_per_sample));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"frame 0", "-8 at 16: 32000 Hz 1x16", "frame 3", "-8 at 64: 44100 Hz 1x8",
                                              "-8 at 80: 44100 Hz 2x16"}));
}

TEST(StreamDecoder, StreamWithoutFrames) {
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, with_md5(stream_start(2, 16, 4096), md5_of({}, 16))), 0);
    EXPECT_EQ(decoder_read_frame(m.get()), 0);
    ASSERT_EQ(open_memory_flac(&m, with_md5(stream_start(2, 16, 4096), std::string(16, 'x'))), 0);
    EXPECT_EQ(decoder_read_frame(m.get()), DECODE_MD5_MISMATCH);
    EXPECT_EQ(decoder_read_frame(m.get()), 0);
}

TEST(StreamDecoder, CrcStatuses) {
    std::vector<int32_t> left(16, 3), right(16, -3);
    const std::string f0 = stereo_frame(1, 16, left, right);
    HeaderSpec second;
    second.block_size = 16;
    second.number = 1;
    const std::string f1 = verbatim_frame(second, {std::vector<int64_t>(16, 9), std::vector<int64_t>(16, 9)}, {16, 16});
    std::string wrong_crc16 = f0;
    wrong_crc16.back() = char(wrong_crc16.back() ^ 0x40);
    const std::string start = stream_start(2, 16, 16);
    // With CHECK_CRC: -6, then the next frame; without: the frame as decoded.
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, start + wrong_crc16 + f1, CHECK_CRC), 0);
    EXPECT_EQ(decoder_read_frame(m.get()), DECODE_CRC_MISMATCH);
    EXPECT_EQ(m->output_first_sample, 0u);
    ASSERT_EQ(decoder_read_frame(m.get()), 16);
    EXPECT_EQ(m->output[0][0], 9);
    ASSERT_EQ(open_memory_flac(&m, start + wrong_crc16 + f1, 0), 0);
    ASSERT_EQ(decoder_read_frame(m.get()), 16);
    EXPECT_EQ(m->output[1][15], -3);
}

// Many frames of random sizes cross buffer refills at every position, headers included:
// the CRC-16 computed in ranges matches for every way of chunking the input.
TEST(StreamDecoder, CrcOverRefillsForAnyChunking) {
    std::mt19937 engine(99);
    std::string frames;
    std::vector<int32_t> expected;
    uint64_t first = 0;
    for (int f = 0; f < 300; ++f) {
        HeaderSpec h;
        h.variable = true;
        h.number = first;
        h.block_size = 1 + uint32_t(engine() % 200);
        h.assignment = 0;
        h.sample_rate_code = 12 + uint32_t(engine() % 3);
        std::vector<int64_t> values;
        for (uint32_t n = 0; n < h.block_size; ++n) values.push_back(int16_t(engine()));
        frames += verbatim_frame(h, {values}, {16});
        expected.insert(expected.end(), values.begin(), values.end());
        first += h.block_size;
    }
    const std::string stream = stream_start(1, 16, 256, 0, 16, 44000) + frames;
    for (const size_t chunk :
         {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(8), size_t(13), size_t(4000)}) {
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC, chunk), 0);
        const DecodeResult result = decode_all(m.get());
        EXPECT_TRUE(result.statuses.empty())
            << "chunk " << chunk << " status " << result.statuses[0].first << " near " << result.statuses[0].second;
        EXPECT_TRUE(result.samples == expected) << "chunk " << chunk;
    }
}

TEST(StreamDecoder, NotReadyAndStatusTexts) {
    EXPECT_EQ(decoder_read_frame(nullptr), DECODE_ERROR);
    EXPECT_EQ(decoder_seek(nullptr, 0), DECODE_ERROR);
    MemoryDecoder m;
    std::memset(static_cast<void*>(m.get()), 0, sizeof(Decoder));
    EXPECT_EQ(decoder_read_frame(m.get()), DECODE_ERROR);
    EXPECT_EQ(decoder_seek(m.get(), 0), DECODE_ERROR);
    const std::pair<int32_t, const char*> texts[] = {
        {DECODE_ERROR, "error"},
        {DECODE_READ_ERROR, "read error"},
        {DECODE_UNSUPPORTED, "not a FLAC stream this decoder takes"},
        {DECODE_OUT_OF_MEMORY, "out of memory"},
        {DECODE_DAMAGED_FRAME, "damaged frame"},
        {DECODE_CRC_MISMATCH, "frame CRC-16 mismatch"},
        {DECODE_MD5_MISMATCH, "MD5 of the audio differs from STREAMINFO"},
        {DECODE_FORMAT_CHANGED, "the format changes"},
        {-9, "error"},
        {0, "error"},
        {5, "error"},
    };
    for (const auto& [status, text] : texts) EXPECT_STREQ(decoder_status_text(status), text) << status;
}

// A stream of `count` constant frames of 16 samples, frame f holding the value f.
std::string numbered_frames(int count, uint64_t total_samples, const std::string& md5 = std::string(16, '\0')) {
    std::string stream = with_md5(stream_start(1, 16, 16, total_samples), md5);
    for (int f = 0; f < count; ++f) {
        HeaderSpec h;
        h.block_size = 16;
        h.assignment = 0;
        h.number = uint64_t(f);
        BitSink s = frame_header(h);
        s.put(0, 8);
        s.put_signed(f, 16);
        stream += finish_frame(s);
    }
    return stream;
}

TEST(StreamDecoderSeek, SmallStreamsAndTheEnds) {
    // 2000 frames of 9 bytes: bisection runs; 100 frames: under SEEK_WINDOW, no probing.
    for (const int count : {100, 2000}) {
        const uint64_t total = uint64_t(count) * 16;
        const std::string stream = numbered_frames(count, total, std::string(16, 'x'));
        for (const uint64_t target : {uint64_t(0), uint64_t(5), uint64_t(16), total / 2 + 3, total - 1}) {
            MemoryDecoder m;
            ASSERT_EQ(open_memory_flac(&m, stream), 0);
            ASSERT_EQ(decoder_seek(m.get(), target), 0);
            const int32_t n = decoder_read_frame(m.get());
            ASSERT_EQ(n, int32_t(16 - target % 16)) << count << " " << target;
            EXPECT_EQ(m->output_first_sample, target);
            EXPECT_EQ(m->output[0][0], int32_t(target / 16));
            // No MD5 comparison after a seek, though STREAMINFO carries a (wrong) one.
            const DecodeResult rest = decode_all(m.get());
            EXPECT_TRUE(rest.statuses.empty());
            EXPECT_EQ(rest.samples.size(), total - target - uint64_t(n));
        }
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream), 0);
        ASSERT_EQ(decoder_seek(m.get(), total), 0);
        EXPECT_EQ(decoder_read_frame(m.get()), 0);
        ASSERT_EQ(open_memory_flac(&m, stream), 0);
        EXPECT_EQ(decoder_seek(m.get(), total + 1), DECODE_ERROR);
    }
}

TEST(StreamDecoderSeek, UnknownTotalAcceptsAnyTarget) {
    const std::string stream = numbered_frames(1000, 0);
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, stream), 0);
    ASSERT_EQ(decoder_seek(m.get(), 1u << 30), 0);
    EXPECT_EQ(decoder_read_frame(m.get()), 0);
    ASSERT_EQ(open_memory_flac(&m, stream), 0);
    ASSERT_EQ(decoder_seek(m.get(), 777), 0);
    EXPECT_EQ(decoder_read_frame(m.get()), 16 - 777 % 16);
}

TEST(StreamDecoderSeek, InputThatCannotSeek) {
    const std::string stream = numbered_frames(1000, 16000);
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC | CHECK_MD5, 0, false), 0);
    EXPECT_EQ(decoder_seek(m.get(), 5), DECODE_READ_ERROR);
    EXPECT_EQ(m.input.reads, 0u);
    // A seek callback that fails during probing.
    ASSERT_EQ(open_memory_flac(&m, stream), 0);
    m->seek = [](void*, uint64_t) { return 1; };
    EXPECT_EQ(decoder_seek(m.get(), 8000), DECODE_READ_ERROR);
}

}  // namespace

// Fixed-blocking headers over block sizes that vary: some encoders number the frames,
// some put the sample number there against the blocking flag, and STREAMINFO's minimum
// may or may not give it away. Every block still starts at its own first sample, in a
// full decode and after a seek (2000 frames: long enough for bisection).
TEST(StreamDecoderSeek, FixedBlockingHeadersOverVaryingBlockSizes) {
    const uint32_t sizes[] = {16, 7, 12, 16, 9};
    for (const bool sample_numbers : {false, true}) {
        for (const uint32_t min_block_size : {7u, 16u}) {
            SCOPED_TRACE(std::string(sample_numbers ? "sample" : "frame") + " numbers, minimum " +
                         std::to_string(min_block_size));
            std::string frames;
            std::vector<uint64_t> firsts;
            uint64_t first = 0;
            for (int f = 0; f < 2000; ++f) {
                HeaderSpec h;
                h.block_size = sizes[f % 5];
                h.assignment = 0;
                h.number = sample_numbers ? first : uint64_t(f);
                BitSink s = frame_header(h);
                s.put(0, 8);
                s.put_signed(f, 16);
                frames += finish_frame(s);
                firsts.push_back(first);
                first += h.block_size;
            }
            const std::string stream = stream_start(1, 16, 16, first, min_block_size) + frames;
            MemoryDecoder m;
            ASSERT_EQ(open_memory_flac(&m, stream), 0);
            for (size_t f = 0; f < firsts.size(); ++f) {
                ASSERT_EQ(decoder_read_frame(m.get()), int32_t(sizes[f % 5])) << f;
                ASSERT_EQ(m->output_first_sample, firsts[f]) << f;
            }
            for (const uint64_t target : {uint64_t(1), firsts[1], firsts[1000] + 3, firsts[1999], first - 1}) {
                ASSERT_EQ(open_memory_flac(&m, stream), 0);
                ASSERT_EQ(decoder_seek(m.get(), target), 0);
                ASSERT_GT(decoder_read_frame(m.get()), 0) << target;
                EXPECT_EQ(m->output_first_sample, target);
                const size_t frame =
                    size_t(std::upper_bound(firsts.begin(), firsts.end(), target) - firsts.begin()) - 1;
                EXPECT_EQ(m->output[0][0], int32_t(frame)) << target;
            }
        }
    }
}
