// Frame headers: every rule of the decoder's reader and of parse_header_at, coded
// numbers, block sizes, checks against STREAMINFO, and the sync search.
#include "decoder/frame_header.h"

#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "support/support.h"

namespace {

// A frame of raw header bytes (without the CRC-8, which is appended unless `crc8` is given)
// followed by one CONSTANT subframe per channel holding `value` in `bits` bits.
std::string frame(const std::vector<uint8_t>& header, uint32_t channels, uint32_t bits, int64_t value, int crc8 = -1) {
    BitSink sink;
    uint8_t crc = 0;
    for (const uint8_t b : header) {
        sink.put(b, 8);
        crc = crc8_update(crc, b);
    }
    sink.put(crc8 < 0 ? crc : uint8_t(crc8), 8);
    for (uint32_t c = 0; c < channels; ++c) {
        sink.put(0, 8);  // zero bit, CONSTANT, no wasted bits
        sink.put_signed(value, bits);
    }
    return finish_frame(sink);
}

struct HeaderCase {
    const char* what;
    std::vector<uint8_t> header;  // through the byte before the CRC-8
    uint32_t stream_bits = 16;
    uint32_t max_block_size = 4096;
    int64_t value = -1234;  // the constant, in the frame's bit depth
    uint32_t value_bits = 16;
    int32_t expected = 0;  // block size, or a status
    uint64_t first_sample = 0;
    bool parse_accepts = true;  // parse_header_at's verdict (it ignores the STREAMINFO maxima)
    uint32_t stream_rate = 44100;
};

// B3 = assignment << 4 | sample-size code << 1; 0x18: stereo, 16 bits.
const HeaderCase HEADER_CASES[] = {
    {"block-size code 1 is 192", {0xFF, 0xF8, 0x19, 0x18, 0x00}, 16, 4096, -1234, 16, 192, 0},
    {"frame number 3 starts at 3 x max_block_size", {0xFF, 0xF8, 0xC9, 0x18, 0x03}, 16, 4096, 5, 16, 4096, 12288},
    {"variable block sizes carry the sample number", {0xFF, 0xF9, 0x19, 0x18, 0xC7, 0xA8}, 16, 4096, 5, 16, 192, 0x1E8},
    {"seven-byte number 0xFE",
     {0xFF, 0xF9, 0x19, 0x18, 0xFE, 0x80, 0x80, 0x80, 0x80, 0x81, 0x82},
     16,
     4096,
     5,
     16,
     192,
     0x42},
    {"0xFF is read like 0xFE",
     {0xFF, 0xF9, 0x19, 0x18, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x81, 0x82},
     16,
     4096,
     5,
     16,
     192,
     0x42},
    {"number byte 10xxxxxx", {0xFF, 0xF8, 0x19, 0x18, 0x80}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"continuation 11xxxxxx", {0xFF, 0xF8, 0x19, 0x18, 0xC2, 0xC0}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"continuation 0xxxxxxx", {0xFF, 0xF8, 0x19, 0x18, 0xC2, 0x00}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"reserved bit", {0xFF, 0xF8, 0x19, 0x19, 0x00}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"sample-size code 3", {0xFF, 0xF8, 0x19, 0x16, 0x00}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"sample-rate code 15", {0xFF, 0xF8, 0x1F, 0x18, 0x00}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"assignment 11", {0xFF, 0xF8, 0x19, 0xB8, 0x00}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"block-size code 0", {0xFF, 0xF8, 0x09, 0x18, 0x00}, 16, 4096, 5, 16, DECODE_DAMAGED_FRAME, 0, false},
    {"mono frame in a stereo stream", {0xFF, 0xF8, 0x19, 0x08, 0x00}, 16, 4096, 5, 16, DECODE_FORMAT_CHANGED, 0, false},
    {"block-size code 7 0xFFFF is 65536",
     {0xFF, 0xF8, 0x79, 0x18, 0x00, 0xFF, 0xFF},
     16,
     65535,
     5,
     16,
     DECODE_DAMAGED_FRAME,
     0,
     true},
    {"1152 samples above a maximum of 1024",
     {0xFF, 0xF8, 0x39, 0x18, 0x00},
     16,
     1024,
     5,
     16,
     DECODE_DAMAGED_FRAME,
     0,
     true},
    {"512 samples under a maximum of 1024", {0xFF, 0xF8, 0x99, 0x18, 0x00}, 16, 1024, 5, 16, 512, 0},
    {"block-size code 6", {0xFF, 0xF8, 0x69, 0x18, 0x00, 0x10}, 16, 4096, 5, 16, 17, 0},
    {"24 bits in a 16-bit stream", {0xFF, 0xF8, 0x19, 0x1C, 0x00}, 16, 4096, 5, 24, DECODE_FORMAT_CHANGED, 0, true},
    {"8 bits in a 16-bit stream", {0xFF, 0xF8, 0x19, 0x12, 0x00}, 16, 4096, -100, 8, DECODE_FORMAT_CHANGED, 0, true},
    {"size code 4 is 16 bits", {0xFF, 0xF8, 0x19, 0x18, 0x00}, 16, 4096, -100, 16, 192, 0},
    {"size code 0 takes STREAMINFO's 24 bits", {0xFF, 0xF8, 0x19, 0x10, 0x00}, 24, 4096, -8000000, 24, 192, 0},
    {"size code 7 is 32 bits", {0xFF, 0xF8, 0x19, 0x1E, 0x00}, 32, 4096, INT32_MIN, 32, 192, 0},
    {"rate code 12 with its byte", {0xFF, 0xF8, 0x1C, 0x18, 0x00, 0x08}, 16, 4096, 5, 16, 192, 0, true, 8000},
    {"rate code 13 with two bytes", {0xFF, 0xF8, 0x1D, 0x18, 0x00, 0x1F, 0x40}, 16, 4096, 5, 16, 192, 0, true, 8000},
    {"rate code 14 with two bytes", {0xFF, 0xF8, 0x1E, 0x18, 0x00, 0x0F, 0xA0}, 16, 4096, 5, 16, 192, 0, true, 40000},
    {"rate code 11 is 96 kHz", {0xFF, 0xF8, 0x1B, 0x18, 0x00}, 16, 4096, 5, 16, 192, 0, true, 96000},
    {"a rate other than STREAMINFO's", {0xFF, 0xF8, 0x1B, 0x18, 0x00}, 16, 4096, 5, 16, DECODE_FORMAT_CHANGED},
};

TEST(FrameHeader, DecoderRules) {
    for (const HeaderCase& c : HEADER_CASES) {
        const std::string stream = stream_start(2, c.stream_bits, c.max_block_size, 0, 16, c.stream_rate) +
                                   frame(c.header, 2, c.value_bits, c.value);
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC), 0) << c.what;
        const int32_t n = decoder_read_frame(m.get());
        EXPECT_EQ(n, c.expected) << c.what;
        if (n > 0) {
            EXPECT_EQ(m->output_first_sample, c.first_sample) << c.what;
            const int32_t value = int32_t(c.value);
            EXPECT_EQ(m->output[0][0], value) << c.what;
            EXPECT_EQ(m->output[1][n - 1], value) << c.what;
        }
        // A rejected header is followed by the end of the stream, not by more statuses.
        EXPECT_EQ(decoder_read_frame(m.get()), 0) << c.what;
    }
}

TEST(FrameHeader, ParseHeaderAtRules) {
    for (const HeaderCase& c : HEADER_CASES) {
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream_start(2, c.stream_bits, c.max_block_size), 0), 0);
        std::string bytes = frame(c.header, 2, c.value_bits, c.value);
        bytes.resize(std::max<size_t>(bytes.size(), MAX_FRAME_HEADER_LENGTH));
        uint64_t first_sample = 99;
        const bool accepted = parse_header_at(m.get(), reinterpret_cast<const uint8_t*>(bytes.data()), &first_sample);
        EXPECT_EQ(accepted, c.parse_accepts) << c.what;
        if (accepted) {
            EXPECT_EQ(first_sample, c.first_sample) << c.what;
        }
    }
}

TEST(FrameHeader, WrongCrc8IsRejectedByBothReaders) {
    const std::vector<uint8_t> header = {0xFF, 0xF8, 0x19, 0x18, 0x00};
    const std::string good = frame(header, 2, 16, 5);
    const std::string bad = frame(header, 2, 16, 5, uint8_t(good[5] ^ 0x01));
    for (const uint32_t flags : {0u, CHECK_CRC}) {
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream_start(2, 16, 4096) + bad, flags), 0);
        EXPECT_EQ(decoder_read_frame(m.get()), DECODE_DAMAGED_FRAME);
    }
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, stream_start(2, 16, 4096)), 0);
    uint64_t first = 0;
    EXPECT_FALSE(
        parse_header_at(m.get(), reinterpret_cast<const uint8_t*>((bad + std::string(16, '\0')).data()), &first));
}

TEST(FrameHeader, SyncSearchSkipsGarbage) {
    const std::string f0 = frame({0xFF, 0xF8, 0x19, 0x18, 0x00}, 2, 16, 7);
    const std::string f1 = frame({0xFF, 0xF8, 0x19, 0x18, 0x01}, 2, 16, 8);
    // 0xFF 0xFF 0xF8 pairs the second 0xFF with 0xF8; other garbage is passed over.
    const std::string stream = stream_start(2, 16, 192) + "\x12\x34" + f0 + std::string("\xFF\xFE\x00\xF8\xFF", 5) + f1;
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC), 0);
    ASSERT_EQ(decoder_read_frame(m.get()), 192);
    EXPECT_EQ(m->output[0][0], 7);
    ASSERT_EQ(decoder_read_frame(m.get()), 192);
    EXPECT_EQ(m->output[0][0], 8);
    EXPECT_EQ(m->output_first_sample, 192u);
    EXPECT_EQ(decoder_read_frame(m.get()), 0);
}

TEST(FrameHeader, InputEndingInsideAHeader) {
    const std::string f = frame({0xFF, 0xF8, 0x19, 0x18, 0x00}, 2, 16, 7);
    struct Cut {
        size_t bytes;
        std::vector<int32_t> statuses;
    };
    // After the sync code the zero bytes read as block-size code 0: one damaged frame, then
    // the end. Later cuts read as an acceptable header whose CRC-8 lies past the end: the end.
    for (const Cut& cut : {Cut{2, {DECODE_DAMAGED_FRAME}}, Cut{3, {}}, Cut{4, {}}, Cut{5, {}}}) {
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, stream_start(2, 16, 4096) + f.substr(0, cut.bytes), CHECK_CRC), 0);
        std::vector<int32_t> statuses;
        for (const auto& s : decode_all(m.get()).statuses) statuses.push_back(s.first);
        EXPECT_EQ(statuses, cut.statuses) << cut.bytes;
    }
}

}  // namespace
