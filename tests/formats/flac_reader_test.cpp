// Opening FLAC streams: the marker, an ID3v2 prefix, the metadata blocks, STREAMINFO's
// fields and the rejections, on streams built byte by byte.
#include "formats/flac_reader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/format.h"
#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {

struct Opened {
    int status;
    std::string err;
};

// Opens `bytes` as a file; leaves it open in `reader` on success.
Opened open_bytes(FlacReader* reader, const TempDir& dir, const std::string& bytes, bool keep = true,
                  uint32_t flags = 0) {
    const std::string path = dir.file("in.flac");
    write_file(path, bytes);
    testing::internal::CaptureStderr();
    const int status = open_flac(reader, path.c_str(), flags, keep);
    return {status, testing::internal::GetCapturedStderr()};
}

std::string reject_message(const TempDir& dir) {
    return dir.file("in.flac") + ": not a FLAC stream this decoder takes\n";
}

TEST(FlacReader, RejectsEverythingThatIsNotAStreamItTakes) {
    StreamInfoBytes small_max;
    small_max.min_block = 15;
    small_max.max_block = 15;
    StreamInfoBytes min_above_max;
    min_above_max.min_block = 4097;
    StreamInfoBytes no_rate;
    no_rate.rate = 0;
    StreamInfoBytes three_bits;
    three_bits.bits = 3;
    const std::string info = metadata_block(0, streaminfo_payload({}), false);
    Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 100);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"three bytes", "fLa"},
        {"WAVE file", make_wave(audio)},
        {"marker only", "fLaC"},
        {"cut inside a block header", "fLaC" + block_header(0, 34, true).substr(0, 2)},
        {"cut inside STREAMINFO", "fLaC" + metadata_block(0, streaminfo_payload({}), true).substr(0, 20)},
        {"cut before the last block", "fLaC" + info},
        {"cut inside a later block", "fLaC" + info + block_header(1, 100, true) + std::string(99, '\0')},
        {"first block VORBIS_COMMENT",
         "fLaC" + metadata_block(4, std::string(8, '\0'), false) + metadata_block(0, streaminfo_payload({}), true)},
        {"STREAMINFO repeated", "fLaC" + info + metadata_block(0, streaminfo_payload({}), true)},
        {"STREAMINFO after PADDING",
         "fLaC" + metadata_block(1, "ab", false) + metadata_block(0, streaminfo_payload({}), true)},
        {"STREAMINFO of 33 bytes", "fLaC" + metadata_block(0, streaminfo_payload({}, 33), true)},
        {"STREAMINFO missing", "fLaC" + metadata_block(1, "ab", true)},
        {"block type 127", "fLaC" + info + metadata_block(127, "abc", true)},
        {"max block size 15", minimal_flac(small_max)},
        {"min block size above max", minimal_flac(min_above_max)},
        {"sample rate 0", minimal_flac(no_rate)},
        {"3 bits per sample", minimal_flac(three_bits)},
        {"two ID3v2 tags", id3v2_tag(5, false) + id3v2_tag(5, false) + minimal_flac()},
        {"ID3v2 tag past the end", id3v2_tag(5, false).substr(0, 12)},
        {"ID3v2 footer not skipped", id3v2_tag(5, false).replace(5, 1, "\x10") + minimal_flac()},
        {"lower-case marker", "flac" + metadata_block(0, streaminfo_payload({}), true)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        FlacReader reader;
        const Opened opened = open_bytes(&reader, dir, c.bytes);
        EXPECT_EQ(opened.status, 1) << c.what;
        EXPECT_EQ(opened.err, reject_message(dir)) << c.what;
        EXPECT_EQ(reader.file, nullptr) << c.what;
        EXPECT_EQ(reader.blocks, nullptr) << c.what;
        EXPECT_EQ(reader.sample_area, nullptr) << c.what;
    }
}

TEST(FlacReader, MissingFileGivesTheSystemText) {
    TempDir dir;
    const std::string path = dir.file("absent.flac");
    FlacReader reader;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_flac(&reader, path.c_str(), 0, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": " + std::strerror(ENOENT) + "\n");
}

TEST(FlacReader, ReadsEveryStreamInfoField) {
    StreamInfoBytes f;
    f.min_block = 192;
    f.max_block = 65535;
    f.min_frame = 0xABCDEF;
    f.max_frame = 0x123456;
    f.rate = 1048575;
    f.channels = 8;
    f.bits = 32;
    f.total = 0xFEDCBA987;
    f.md5 = "0123456789abcdef";
    TempDir dir;
    FlacReader reader;
    const std::string bytes = minimal_flac(f);
    ASSERT_EQ(open_bytes(&reader, dir, bytes, true, CHECK_CRC | CHECK_MD5).status, 0);
    const Decoder& d = reader.decoder;
    EXPECT_EQ(d.info.min_block_size, 192u);
    EXPECT_EQ(d.info.max_block_size, 65535u);
    EXPECT_EQ(d.info.min_frame_size, 0xABCDEFu);
    EXPECT_EQ(d.info.max_frame_size, 0x123456u);
    EXPECT_EQ(d.info.sample_rate, 1048575u);
    EXPECT_EQ(d.info.channels, 8u);
    EXPECT_EQ(d.info.bits_per_sample, 32u);
    EXPECT_EQ(d.info.total_samples, 0xFEDCBA987u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.info.md5), 16), f.md5);
    EXPECT_EQ(d.check_flags, CHECK_CRC | CHECK_MD5);
    EXPECT_TRUE(d.check_crc);
    EXPECT_TRUE(d.ready);
    EXPECT_EQ(d.audio_offset, 42u);
    EXPECT_EQ(d.stream_length, bytes.size());
    EXPECT_NE(d.seek, nullptr);
    // The first frame's bytes are already buffered.
    ASSERT_EQ(d.end - d.cur, 2);
    EXPECT_EQ(d.cur[0], 0xFF);
    ASSERT_EQ(reader.block_count, 1u);
    EXPECT_EQ(reader.blocks[0].type, 0u);
    EXPECT_EQ(reader.blocks[0].length, 34u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.blocks[0].data), 34), streaminfo_payload(f));
    close_flac(&reader);
    EXPECT_EQ(reader.file, nullptr);
    EXPECT_EQ(reader.block_count, 0u);
}

TEST(FlacReader, SampleAreaHoldsOneArrayPerChannel) {
    const struct {
        uint32_t channels, bits, bytes_per_sample;
    } cases[] = {{2, 32, 8}, {1, 32, 4}, {2, 24, 4}, {8, 16, 4}};
    TempDir dir;
    for (const auto& c : cases) {
        StreamInfoBytes f;
        f.channels = c.channels;
        f.bits = c.bits;
        f.max_block = 1000;
        f.min_block = 16;
        FlacReader reader;
        ASSERT_EQ(open_bytes(&reader, dir, minimal_flac(f)).status, 0);
        const Decoder& d = reader.decoder;
        EXPECT_EQ(reinterpret_cast<void*>(d.channel_buffers[0]), reader.sample_area);
        for (uint32_t ch = 1; ch < c.channels; ++ch) {
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(d.channel_buffers[ch]) -
                          reinterpret_cast<const uint8_t*>(d.channel_buffers[ch - 1]),
                      1000 * c.bytes_per_sample)
                << c.channels << " channels, " << c.bits << " bits";
            EXPECT_EQ(d.output[ch], d.channel_buffers[ch]);
        }
        close_flac(&reader);
    }
}

TEST(FlacReader, SkipsOneId3v2TagWithOrWithoutFooter) {
    TempDir dir;
    for (const bool footer : {false, true}) {
        const std::string tag = id3v2_tag(300, footer);
        FlacReader reader;
        ASSERT_EQ(open_bytes(&reader, dir, tag + minimal_flac()).status, 0) << footer;
        EXPECT_EQ(reader.decoder.audio_offset, tag.size() + 42) << footer;
        EXPECT_EQ(reader.decoder.info.sample_rate, 44100u);
        close_flac(&reader);
    }
    // The size counts 7 bits per byte; the top bits are ignored.
    std::string tag = id3v2_tag(128 + 5, false);
    tag[8] = char(0x81);
    FlacReader reader;
    ASSERT_EQ(open_bytes(&reader, dir, tag + minimal_flac()).status, 0);
    close_flac(&reader);
}

TEST(FlacReader, KeepsBlocksWithPayloadInStreamOrder) {
    std::string big(10000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 256);
    const std::string stream = "fLaC" + metadata_block(0, streaminfo_payload({}, 40), false) +
                               metadata_block(1, "", false) + metadata_block(2, big, false) +
                               metadata_block(9, "r", false) + metadata_block(1, std::string(3, '\0'), true) +
                               "\xFF\xF8\x01\x02";
    TempDir dir;
    FlacReader reader;
    ASSERT_EQ(open_bytes(&reader, dir, stream).status, 0);
    ASSERT_EQ(reader.block_count, 4u);
    EXPECT_EQ(reader.blocks[0].type, 0u);
    EXPECT_EQ(reader.blocks[0].length, 40u);  // the 6 bytes past 34 are skipped, not kept
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.blocks[0].data), 40),
              streaminfo_payload({}) + std::string(6, '\0'));
    EXPECT_EQ(reader.blocks[1].type, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.blocks[1].data), reader.blocks[1].length), big);
    EXPECT_EQ(reader.blocks[2].type, 9u);
    EXPECT_EQ(reader.blocks[3].type, 1u);
    EXPECT_EQ(reader.blocks[3].length, 3u);
    EXPECT_EQ(reader.decoder.audio_offset, stream.size() - 4);
    ASSERT_EQ(reader.decoder.end - reader.decoder.cur, 4);
    EXPECT_EQ(reader.decoder.cur[2], 0x01);
    close_flac(&reader);

    ASSERT_EQ(open_bytes(&reader, dir, stream, false).status, 0);
    EXPECT_EQ(reader.block_count, 0u);
    EXPECT_EQ(reader.blocks, nullptr);
    close_flac(&reader);
}

TEST(FlacReader, ManyBlocksGrowTheList) {
    std::string stream = "fLaC" + metadata_block(0, streaminfo_payload({}), false);
    for (int i = 0; i < 99; ++i)
        stream += metadata_block(uint32_t(1 + i % 6), std::string(size_t(1 + i), char(i)), i == 98);
    TempDir dir;
    FlacReader reader;
    ASSERT_EQ(open_bytes(&reader, dir, stream).status, 0);
    ASSERT_EQ(reader.block_count, 100u);
    EXPECT_GE(reader.block_capacity, 100u);
    for (uint32_t i = 1; i < 100; ++i) {
        EXPECT_EQ(reader.blocks[i].length, i);
        EXPECT_EQ(reader.blocks[i].data[i - 1], uint8_t(i - 1));
    }
    close_flac(&reader);
}

TEST(FlacReader, KeepBlockPieceIgnoresPiecesOfAnotherBlock) {
    FlacReader reader{};
    reader.keep_blocks = true;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    keep_block_piece(&reader, 1, 4, 0, bytes, 2);
    keep_block_piece(&reader, 2, 4, 2, bytes, 2);  // wrong type
    keep_block_piece(&reader, 1, 5, 2, bytes, 2);  // wrong length
    keep_block_piece(&reader, 1, 4, 3, bytes, 2);  // past the payload
    ASSERT_EQ(reader.block_count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.blocks[0].data), 4), std::string("\x01\x02\0\0", 4));
    keep_block_piece(&reader, 1, 4, 2, bytes + 2, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.blocks[0].data), 4), "\x01\x02\x03\x04");
    close_flac(&reader);
}

TEST(FlacReader, StandardInputHasNoSeekAndNoLength) {
    TempDir dir;
    const std::string path = dir.file("stdin.flac");
    write_file(path, minimal_flac());
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    FlacReader reader;
    ASSERT_EQ(open_flac(&reader, "-", 0, true), 0);
    EXPECT_EQ(reader.file, stdin);
    EXPECT_EQ(reader.decoder.seek, nullptr);
    EXPECT_EQ(reader.decoder.stream_length, 0u);
    EXPECT_EQ(reader.decoder.audio_offset, 42u);
    close_flac(&reader);
    std::freopen("/dev/null", "rb", stdin);
}

}  // namespace
