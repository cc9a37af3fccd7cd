// LPC, partial windows and the block-size search end to end: signals whose character
// changes inside a block, every level, widths from 8 to 32 bits and one to eight
// channels, checked by `flac -t` and decoded by `flac -d` to the input exactly; the
// same bytes on every run and in the low-memory configuration.
#include <cmath>
#include <random>
#include <sstream>

#include "stream/encode_support.h"

namespace {

// Segments of silence, impulses, square waves, full-scale noise, DC, chirps and sines of
// 300 to 3000 samples, chosen independently per channel so that stereo decisions change
// too; a few segments repeat another channel to make side and mid interesting.
Audio changing_signal(uint32_t channels, uint32_t bits, size_t frames, uint32_t seed) {
    Audio audio;
    audio.channels = channels;
    audio.bits = bits;
    audio.samples.assign(frames * channels, 0);
    std::mt19937 random(seed);
    const int64_t high = (int64_t(1) << (bits - 1)) - 1;
    const int64_t low = -high - 1;
    std::uniform_int_distribution<int64_t> full(low, high);
    for (uint32_t c = 0; c < channels; ++c) {
        size_t i = 0;
        while (i < frames) {
            const size_t length = std::min(frames - i, size_t(300 + random() % 2700));
            const int kind = int(random() % 8);
            const double amplitude = double(high) * (0.1 + 0.9 * double(random() % 1000) / 1000.0);
            const int64_t level = int64_t(amplitude) - int64_t(random() % 3) * int64_t(amplitude / 2);
            for (size_t t = 0; t < length; ++t, ++i) {
                int64_t v = 0;
                const double x = double(t);
                switch (kind) {
                    case 0:
                        v = 0;
                        break;  // silence
                    case 1:
                        v = t % 397 == 0 ? level : 0;
                        break;  // impulses
                    case 2:
                        v = (t / 37) % 2 ? level : -level;
                        break;  // square
                    case 3:
                        v = full(random);
                        break;  // full-scale noise
                    case 4:
                        v = level / 2;
                        break;  // DC
                    case 5:
                        v = int64_t(amplitude * std::sin(0.0005 * x * x));
                        break;  // chirp
                    case 6:
                        v = int64_t(amplitude * std::sin(0.03 * x));
                        break;  // sine
                    default:
                        v = c > 0 ? audio.samples[i * channels] : 0;
                        break;  // copy of channel 0
                }
                audio.samples[i * channels + c] = int32_t(std::clamp(v, low, high));
            }
        }
    }
    return audio;
}

// Writes the stream, has flac test and decode it, and compares the samples.
void expect_round_trip(const Audio& audio, const Encoded& e) {
    ASSERT_EQ(e.status, 0);
    TempDir dir;
    const std::string flac = dir.file("x.flac");
    write_file(flac, e.stream());
    expect_reference_decodes_to(flac, audio);
}

bool has_variable_blocks(const Encoded& e) {
    for (const Frame& f : e.frame_list) {
        if (f.block_size != e.frame_list.front().block_size && &f != &e.frame_list.back()) return true;
    }
    return false;
}

TEST(LpcInterop, EveryLevelOnChangingSignals) {
    REQUIRE_PEER("flac");
    struct Shape {
        uint32_t channels;
        uint32_t bits;
        uint32_t rate;
    };
    const Shape shapes[] = {{2, 16, 44100}, {1, 24, 48000}, {2, 20, 96000}, {2, 8, 22050},
                            {3, 16, 44100}, {2, 32, 44100}, {8, 24, 48000}, {2, 24, 44100}};
    for (uint32_t level = 0; level <= 10; ++level) {
        for (const Shape& shape : shapes) {
            if (shape.channels == 8 && level % 3 != 0) continue;  // keeps the run short
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << shape.channels << " ch, " << shape.bits
                                            << " bits, " << shape.rate << " Hz");
            Audio audio = changing_signal(shape.channels, shape.bits, 40000, level * 31 + shape.bits);
            audio.sample_rate = shape.rate;
            const Encoded e = encode_audio(audio, level);
            expect_round_trip(audio, e);
            const bool searched = level >= 9 && shape.channels == 2 && shape.bits < 32;
            if (!searched) {
                EXPECT_FALSE(has_variable_blocks(e));
            }
        }
    }
}

TEST(LpcInterop, BlockSearchSplitsAndLevelNineStaysInSubset) {
    REQUIRE_PEER("flac");
    // Level 9 at 48 kHz keeps row 9: blocks of at most 4096 samples, order 12, partition
    // order 6. Level 10 and level 9 above 48 kHz take row 10 with blocks of 16384.
    for (const auto& [level, rate, block] :
         {std::tuple{9u, 48000u, 4096u}, std::tuple{9u, 48001u, 16384u}, std::tuple{10u, 44100u, 16384u}}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " at " << rate << " Hz");
        Audio audio = changing_signal(2, 16, 70000, level + rate);
        audio.sample_rate = rate;
        const Encoded e = encode_audio(audio, level);
        expect_round_trip(audio, e);
        EXPECT_TRUE(has_variable_blocks(e)) << "a changing signal is split somewhere";
        EXPECT_LE(load_be(e.streaminfo + 2, 2), block);
        uint64_t first = 0;
        for (const Frame& f : e.frame_list) {
            EXPECT_EQ(f.first_sample, first);
            EXPECT_LE(f.block_size, block);
            if (&f != &e.frame_list.back()) {
                EXPECT_GE(f.block_size, 512u);  // blocks are split at most five times
            }
            first += f.block_size;
        }
        EncoderHolder holder;
        ASSERT_EQ(holder.init(make_config(audio, level)), 0);
        if (rate <= 48000 && level == 9) {
            EXPECT_EQ(holder.encoder.level.max_lpc_order, 12);
            EXPECT_LE(holder.encoder.level.max_partition_order, 8);
        }
    }
}

TEST(LpcInterop, SilentFirstHalfAndSteadySignalStayWhole) {
    REQUIRE_PEER("flac");
    Audio audio;
    audio.channels = 2;
    audio.bits = 16;
    const size_t frames = 4096 * 3;
    audio.samples.assign(frames * 2, 0);
    for (size_t i = 0; i < frames; ++i) {
        const double x = double(i);
        // Block 0: silence, then a sine; blocks 1 and 2: one steady sine.
        const bool silent = i < 2048;
        audio.samples[i * 2] = silent ? 0 : int32_t(12000 * std::sin(0.05 * x));
        audio.samples[i * 2 + 1] = silent ? 0 : int32_t(9000 * std::sin(0.05 * x + 0.4));
    }
    const Encoded e = encode_audio(audio, 9);
    expect_round_trip(audio, e);
    ASSERT_EQ(e.frame_list.size(), 3u);
    for (const Frame& f : e.frame_list) EXPECT_EQ(f.block_size, 4096u);
}

TEST(LpcInterop, ShortAndOddBlocks) {
    REQUIRE_PEER("flac");
    // Below 128 samples no LPC, below 1024 no partial windows; 1025 has halves of 512 and
    // 513 and thirds of 341, 342 and 342 samples.
    for (const uint32_t block : {127u, 128u, 129u, 1023u, 1024u, 1025u, 4097u}) {
        for (const uint32_t level : {5u, 8u, 10u}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", level " << level);
            const Audio audio = changing_signal(2, 16, size_t(block) * 5 + 77, block + level);
            expect_round_trip(audio, encode_audio(audio, level, block));
        }
    }
}

TEST(LpcInterop, SameBytesEveryRunAndWithLowMemory) {
    for (const uint32_t level : {3u, 5u, 7u, 8u, 9u, 10u}) {
        for (const uint32_t bits : {16u, 24u}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << bits << " bits");
            const Audio audio = changing_signal(2, bits, 30000, level + bits);
            const Encoded first = encode_audio(audio, level);
            const Encoded again = encode_audio(audio, level);
            const Encoded low = encode_audio(audio, level, 0, Feed::Int32Whole, ENCODER_LOW_MEMORY);
            ASSERT_EQ(first.status, 0);
            EXPECT_TRUE(first.frames == again.frames);
            EXPECT_TRUE(first.frames == low.frames) << "low-memory output differs";
        }
    }
}

}  // namespace
