// The WAVE header of decoded audio and the packing of samples into it.
#include "formats/wave_writer.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "support/support.h"

namespace {

StreamInfo stream_info(uint32_t channels, uint32_t bits, uint32_t rate = 44100) {
    StreamInfo info{};
    info.sample_rate = rate;
    info.channels = uint8_t(channels);
    info.bits_per_sample = uint8_t(bits);
    info.min_block_size = info.max_block_size = 4096;
    return info;
}

TEST(WaveWriter, HeaderFormsAndSpeakerMasks) {
    const struct {
        uint32_t channels, bits, length, mask;
    } cases[] = {
        {1, 8, 44, 0},    {2, 16, 44, 0},    {1, 16, 44, 0},     {2, 24, 68, 0x3},   {2, 32, 68, 0x3},
        {1, 20, 68, 0x4}, {1, 12, 68, 0x4},  {2, 4, 68, 0x3},    {3, 16, 68, 0x7},   {4, 16, 68, 0x33},
        {5, 8, 68, 0x37}, {6, 24, 68, 0x3F}, {7, 16, 68, 0x70F}, {8, 16, 68, 0x63F},
    };
    for (const auto& c : cases) {
        const StreamInfo info = stream_info(c.channels, c.bits, 48000);
        uint8_t header[WAVE_EXTENSIBLE_HEADER_LENGTH];
        ASSERT_EQ(build_wave_header(header, &info, 1001), c.length) << c.channels << "x" << c.bits;
        const uint32_t b = (c.bits + 7) / 8;
        const uint32_t data_size = c.channels * b * 1001;
        const std::string h(reinterpret_cast<const char*>(header), c.length);
        EXPECT_EQ(h.substr(0, 4), "RIFF");
        EXPECT_EQ(load_le32(header + 4), c.length - 8 + data_size + (data_size & 1));
        EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(load_le32(header + 16), c.length == 44 ? 16u : 40u);
        EXPECT_EQ(header[20] | header[21] << 8, c.length == 44 ? 1 : 0xFFFE);
        EXPECT_EQ(header[22] | header[23] << 8, int(c.channels));
        EXPECT_EQ(load_le32(header + 24), 48000u);
        EXPECT_EQ(load_le32(header + 28), 48000u * c.channels * b);
        EXPECT_EQ(header[32] | header[33] << 8, int(c.channels * b));
        EXPECT_EQ(header[34] | header[35] << 8, int(8 * b));
        if (c.length == 68) {
            EXPECT_EQ(header[36] | header[37] << 8, 22);
            EXPECT_EQ(header[38] | header[39] << 8, int(c.bits));
            EXPECT_EQ(load_le32(header + 40), c.mask);
            EXPECT_EQ(h.substr(44, 16),
                      std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16));
        }
        EXPECT_EQ(h.substr(c.length - 8, 4), "data");
        EXPECT_EQ(load_le32(header + c.length - 4), data_size);
    }
}

TEST(WaveWriter, DataSizeIsCappedSoTheRiffSizeFits) {
    const StreamInfo info = stream_info(2, 24);
    uint8_t header[WAVE_EXTENSIBLE_HEADER_LENGTH];
    build_wave_header(header, &info, uint64_t(1) << 32);
    EXPECT_EQ(load_le32(header + 64), 4294967215u);
    EXPECT_EQ(load_le32(header + 4), 4294967215u + 60 + 1);
    // Just below the cap the size is exact.
    const StreamInfo mono8 = stream_info(1, 8);
    build_wave_header(header, &mono8, 4294967214u);
    EXPECT_EQ(load_le32(header + 40), 4294967214u);
    EXPECT_EQ(load_le32(header + 4), 4294967214u + 36);
}

// RF64 (EBU Tech 3306): the RIFF header with "RF64", 32-bit sizes of all ones and a
// ds64 chunk after "WAVE" holding the 64-bit RIFF size, data size and sample count.
TEST(WaveWriter, Rf64FormStatesTheFullSizes) {
    const struct {
        uint32_t channels, bits, fmt_size;
        uint64_t samples;
    } cases[] = {{2, 16, 16, (uint64_t(1) << 30) + 1}, {8, 24, 40, uint64_t(1) << 28}, {1, 8, 16, 4294967217}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.bits));
        const StreamInfo info = stream_info(c.channels, c.bits, 96000);
        ASSERT_TRUE(wave_needs_rf64(&info, c.samples));
        WaveLayout layout;
        layout.rf64 = true;
        uint8_t header[WAVE_MAX_HEADER_LENGTH];
        const uint32_t length = build_wave_header(header, &info, c.samples, layout);
        ASSERT_EQ(length, 12 + 36 + 8 + c.fmt_size + 8);
        const uint64_t data_size = uint64_t(c.channels) * ((c.bits + 7) / 8) * c.samples;
        const std::string h(reinterpret_cast<const char*>(header), length);
        EXPECT_EQ(h.substr(0, 4), "RF64");
        EXPECT_EQ(load_le32(header + 4), 0xFFFFFFFFu);
        EXPECT_EQ(h.substr(8, 8), "WAVEds64");
        EXPECT_EQ(load_le32(header + 16), 28u);
        auto le64 = [&](size_t at) { return uint64_t(load_le32(header + at + 4)) << 32 | load_le32(header + at); };
        EXPECT_EQ(le64(20), length - 8 + data_size + (data_size & 1));
        EXPECT_EQ(le64(28), data_size);
        EXPECT_EQ(le64(36), c.samples);
        EXPECT_EQ(load_le32(header + 44), 0u);
        EXPECT_EQ(h.substr(48, 4), "fmt ");
        EXPECT_EQ(load_le32(header + 52), c.fmt_size);
        // Past ds64 the header is the RIFF one, byte for byte, but for the data size.
        uint8_t riff[WAVE_EXTENSIBLE_HEADER_LENGTH];
        const uint32_t riff_length = build_wave_header(riff, &info, c.samples);
        EXPECT_EQ(h.substr(48, length - 52), std::string(reinterpret_cast<const char*>(riff) + 12, riff_length - 16));
        EXPECT_EQ(load_le32(header + length - 4), 0xFFFFFFFFu);
    }
}

TEST(WaveWriter, Rf64IsNeededExactlyAboveTheRiffCap) {
    const StreamInfo mono8 = stream_info(1, 8);
    EXPECT_FALSE(wave_needs_rf64(&mono8, 4294967215));
    EXPECT_TRUE(wave_needs_rf64(&mono8, 4294967216));
    const StreamInfo stereo16 = stream_info(2, 16);
    EXPECT_FALSE(wave_needs_rf64(&stereo16, 4294967215 / 4));
    EXPECT_TRUE(wave_needs_rf64(&stereo16, 4294967215 / 4 + 1));
    EXPECT_TRUE(wave_needs_rf64(&stereo16, UINT64_MAX));  // no overflow
    EXPECT_FALSE(wave_needs_rf64(&stereo16, 0));
}

// A stated speaker mask replaces the default one and asks for the extensible form even
// where the plain one would do; the default mask changes nothing.
TEST(WaveWriter, StatedSpeakerMask) {
    const struct {
        uint32_t channels, bits, mask, length, written_mask;
    } cases[] = {
        {2, 16, 0x3, 44, 0},       {2, 16, 0x600, 68, 0x600}, {1, 8, 0x1, 68, 0x1},
        {6, 24, 0x60F, 68, 0x60F}, {6, 24, 0, 68, 0x3F},
    };
    for (const auto& c : cases) {
        const StreamInfo info = stream_info(c.channels, c.bits);
        WaveLayout layout;
        layout.channel_mask = c.mask;
        uint8_t header[WAVE_MAX_HEADER_LENGTH];
        ASSERT_EQ(build_wave_header(header, &info, 10, layout), c.length) << c.mask;
        if (c.length == 68) {
            EXPECT_EQ(load_le32(header + 40), c.written_mask);
        }
        uint8_t plain[WAVE_MAX_HEADER_LENGTH];
        if (c.mask == 0x3 || c.mask == 0) {
            const uint32_t length = build_wave_header(plain, &info, 10);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length),
                      std::string(reinterpret_cast<char*>(header), c.length));
        }
    }
}

TEST(WaveWriter, WriteReportsAShortWrite) {
    const StreamInfo info = stream_info(2, 16);
    TempDir dir;
    FILE* file = std::fopen(dir.file("h.wav").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(write_wave_header(file, &info, 10), 0);
    std::fclose(file);
    EXPECT_EQ(read_file(dir.file("h.wav")).size(), 44u);
    FILE* full = std::fopen("/dev/full", "wb");
    if (full) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(write_wave_header(full, &info, 10), 1);
        std::fclose(full);
    }
}

TEST(WaveWriter, PackingMatchesTheReferenceForEveryDepth) {
    std::mt19937 random(7);
    for (uint32_t bits = 4; bits <= 32; ++bits) {
        for (uint32_t channels : {1u, 2u, 3u, 8u}) {
            const uint32_t count = 37;
            std::vector<std::vector<int32_t>> samples(channels, std::vector<int32_t>(count));
            std::vector<const int32_t*> pointers;
            for (auto& channel : samples) {
                for (auto& s : channel) {
                    const int64_t low = -(int64_t(1) << (bits - 1)), high = (int64_t(1) << (bits - 1)) - 1;
                    s = int32_t(std::uniform_int_distribution<int64_t>(low, high)(random));
                }
                channel[0] = int32_t(-(int64_t(1) << (bits - 1)));
                pointers.push_back(channel.data());
            }
            const size_t size = size_t(channels) * count * ((bits + 7) / 8);
            for (const bool unsigned_bytes : {false, true}) {
                std::vector<uint8_t> fast(size, 0xEE), reference(size, 0xDD);
                interleave_samples(fast.data(), pointers.data(), channels, count, bits, unsigned_bytes);
                interleave_samples_reference(reference.data(), pointers.data(), channels, count, bits, unsigned_bytes);
                EXPECT_EQ(fast, reference) << bits << " bits, " << channels << " channels";
                // For another thread: aligned (streamed where it can be) and not.
                for (const size_t offset : {0, 1}) {
                    std::vector<uint8_t> handed(size + 16, 0xCC);
                    uint8_t* at = handed.data() + offset;
                    interleave_samples_for_reader(at, pointers.data(), channels, count, bits, unsigned_bytes);
                    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), at))
                        << bits << " bits, " << channels << " channels, offset " << offset;
                }
            }
        }
    }
}

TEST(WaveWriter, PackingExamples) {
    const int32_t left[2] = {-1, 5};
    const int32_t right[2] = {-8, 7};
    const int32_t* stereo[2] = {left, right};
    uint8_t out[12];
    // 8 bits: WAVE bytes are unsigned, raw ones signed.
    interleave_samples(out, stereo, 2, 2, 8, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{127, 120, 133, 135}));
    interleave_samples(out, stereo, 2, 2, 8, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 0xF8, 5, 7}));
    // 20 bits go out as 24-bit samples shifted left by 4.
    interleave_samples(out, stereo, 2, 2, 20, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0x50, 0, 0, 0x70, 0, 0}));
    // 12 bits go out as 16-bit samples shifted left by 4.
    interleave_samples(out, stereo, 1, 2, 12, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xF0, 0xFF, 0x50, 0}));
}

}  // namespace
