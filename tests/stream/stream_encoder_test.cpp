// The stream encoder: level table and memory plan, init, the intake layouts, the stream
// rules of encode_block, statuses and their stickiness, STREAMINFO and the accounting of
// frames made elsewhere.
#include <cstring>

#include "stream/encode_support.h"

namespace {

// The tests follow the encoder from its memory plan to the finished stream. A config is turned
// into a plan, encoder_init lays the caller's memory out to it, and the write calls or
// encode_block turn samples into frames that reach a write callback; encoder_finish codes what is
// left in the intake and completes STREAMINFO. An error is kept in the encoder and returned by
// later calls, which is why many cases build a fresh EncoderHolder. Other tests compare whole
// streams across feeds, kernel tables and memory modes, which must agree byte for byte.
EncoderConfig config_of(uint32_t channels, uint32_t bits, uint32_t rate, uint32_t level, uint32_t block_size = 0,
                        uint32_t flags = 0) {
    EncoderConfig config{};
    config.channels = channels;
    config.bits_per_sample = bits;
    config.sample_rate = rate;
    config.level = level;
    config.block_size = block_size;
    config.flags = flags;
    return config;
}

// Meant for configs that must be accepted: a rejected one fails the test here, but the caller
// still goes on with the returned plan.
EncoderPlan plan_of(const EncoderConfig& config) {
    EncoderPlan plan{};
    EXPECT_EQ(encoder_plan(&config, &plan), 0);
    return plan;
}

// The upper four bits of byte 3 of a FLAC frame header give the channel assignment: 0 to 7 are
// independent channels, stored as the count minus one, 8 is left/side, 9 side/right and 10
// mid/side. Independent stereo therefore reads as 1. The cast keeps a byte of 0x80 or more from
// being sign-extended before the shift.
uint32_t assignment_of_first_frame(const Encoded& e) { return uint8_t(e.frames.at(3)) >> 4; }

// The totals pin the whole memory layout, so a changed area size shows up here. Of the 41456 bytes
// at level 5, 5616 are LPC work and 2048 the window; partition sums, residual and intake share the
// remaining 33792.
TEST(EncoderPlan, WorkedExamples) {
    const struct {
        EncoderConfig config;
        uint32_t block_size;
        uint32_t search_shift;
        uint64_t records;
        uint64_t total;
    } cases[] = {
        {config_of(2, 16, 44100, 5), 4096, 0, 0, 41456},    {config_of(2, 16, 44100, 0), 1152, 0, 0, 9344},
        {config_of(2, 16, 44100, 9), 4096, 9, 3120, 54912}, {config_of(2, 24, 96000, 9), 16384, 9, 8880, 291072},
        {config_of(1, 16, 44100, 10), 4096, 0, 0, 46672},
    };
    for (const auto& c : cases) {
        const EncoderPlan plan = plan_of(c.config);
        EXPECT_EQ(plan.block_size, c.block_size);
        EXPECT_EQ(plan.level.block_search_shift, c.search_shift);
        EXPECT_EQ(plan.search_records_bytes, c.records);
        EXPECT_EQ(encoder_plan_total(&plan), c.total);
    }
}

TEST(EncoderPlan, LevelRows) {
    // Level 9 takes row 10 above 48 kHz only.
    for (const uint32_t rate : {44100u, 48000u}) {
        const EncoderPlan plan = plan_of(config_of(2, 16, rate, 9));
        EXPECT_EQ(plan.block_size, 4096u);
        EXPECT_EQ(plan.level.max_lpc_order, 12);
        EXPECT_EQ(plan.level.max_partition_order, 6);
    }
    const EncoderPlan above = plan_of(config_of(2, 16, 48001, 9));
    EXPECT_EQ(above.block_size, 16384u);
    EXPECT_EQ(above.level.max_lpc_order, 32);
    EXPECT_EQ(above.level.max_partition_order, 8);
    EXPECT_EQ(above.level.extra_lpc_orders, 3);

    // Level 10 without a possible search: fixed blocks of 4096.
    const EncoderPlan wide = plan_of(config_of(2, 32, 44100, 10));
    // The blocks of 16384 are worthwhile only when the search can split them. 32-bit stereo and
    // three channels get no search, so the default falls back to 4096.
    EXPECT_EQ(wide.block_size, 4096u);
    EXPECT_EQ(wide.level.block_search_shift, 0);
    EXPECT_EQ(wide.search_records_bytes, 0u);
    EXPECT_EQ(wide.narrow_copy_bytes, 4u * 4096);
    EXPECT_EQ(plan_of(config_of(3, 16, 44100, 10)).block_size, 4096u);
    // ... but an explicit block size is kept.
    EXPECT_EQ(plan_of(config_of(1, 16, 44100, 10, 8000)).block_size, 8000u);

    // The search needs an even block of at least 1024.
    EXPECT_EQ(plan_of(config_of(2, 16, 44100, 9, 4097)).level.block_search_shift, 0);
    // 4097 cannot be halved evenly, and 1000 would give halves below 512 samples.
    EXPECT_EQ(plan_of(config_of(2, 16, 44100, 9, 1000)).level.block_search_shift, 0);
    // 65534 halves once, to the odd 32767, and no further. Its search records are therefore
    // smaller than those of a 4096 block, 1680 bytes against 3120.
    const EncoderPlan odd_half = plan_of(config_of(2, 16, 44100, 9, 65534));
    EXPECT_EQ(odd_half.level.block_search_shift, 9);
    EXPECT_EQ(odd_half.search_records_bytes, 1680u);

    // A block of 16 samples and the low-memory mode with a block of 4096 arrive at the same 1024
    // bytes, so the residual area does not follow from the block size alone.
    EXPECT_EQ(plan_of(config_of(2, 16, 44100, 0, 16)).residual_bytes, 1024u);
    EXPECT_EQ(plan_of(config_of(2, 16, 44100, 5, 0, ENCODER_LOW_MEMORY)).residual_bytes, 1024u);
    // Without an intake the caller has to deliver whole blocks through encode_block.
    EXPECT_EQ(plan_of(config_of(2, 16, 44100, 5, 0, ENCODER_NO_INTAKE)).intake_bytes, 0u);
    for (uint32_t level = 0; level <= 10; ++level) {
        const EncoderPlan plan = plan_of(config_of(2, 16, 44100, level));
        // Levels 0 to 2 use no LPC and get neither work area nor window. From level 6 on the work
        // area is 2144 bytes larger.
        EXPECT_EQ(plan.lpc_work_bytes, level < 3 ? 0u : level < 6 ? 5616u : 7760u) << level;
        EXPECT_EQ(plan.narrow_copy_bytes != 0, level >= 8) << level;
        // The size is taken from each plan because the block size varies with the level: 4096
        // samples give 2048 bytes, and the 16384 of level 10 give 8192.
        EXPECT_EQ(plan.window_bytes, level < 3 ? 0u : plan.block_size / 2) << level;
    }
    // Low memory gives up the 16-bit copy even at a level that has one otherwise. The output must
    // not change for it, which the stream tests check.
    EXPECT_EQ(plan_of(config_of(2, 16, 44100, 9, 0, ENCODER_LOW_MEMORY)).narrow_copy_bytes, 0u);
}

// A block is halved as long as it is even and at least 1024, so no half falls below 512. 6000 goes
// to 3000, 1500 and 750 and stops there, 4608 ends at 576, and 65534 stops after one step because
// 32767 is odd.
TEST(EncoderPlan, SmallestSearchBlock) {
    const uint32_t cases[][2] = {{4096, 512}, {16384, 512}, {4608, 576}, {2048, 512}, {6000, 750}, {65534, 32767}};
    for (const auto& c : cases) EXPECT_EQ(smallest_search_block(c[0]), c[1]) << c[0];
}

TEST(EncoderPlan, Rejections) {
    EncoderPlan plan;
    EXPECT_EQ(encoder_plan(nullptr, &plan), ENCODER_BAD_CONFIG);
    const EncoderConfig good = config_of(2, 16, 44100, 5);
    EXPECT_EQ(encoder_plan(&good, &plan), 0);
    // Each change is applied to a new copy of the good config, so every case differs from it only
    // in what its lambda sets.
    auto with = [&](auto change) {
        EncoderConfig config = good;
        change(config);
        return encoder_plan(&config, &plan);
    };
    // The rejected values lie one step outside the limits: blocks of 16 to 65535 samples, levels
    // up to 10, 1 to 8 channels and 4 to 32 bits. 1048576 is 2^20 and no longer fits STREAMINFO's
    // 20-bit sample rate, just as 2^36 does not fit its 36-bit sample count.
    EXPECT_EQ(with([](EncoderConfig& c) { c.block_size = 15; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.block_size = 65536; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.level = 11; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.channels = 0; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.channels = 9; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.bits_per_sample = 3; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.bits_per_sample = 33; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.sample_rate = 0; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.sample_rate = 1048576; }), -1);
    EXPECT_EQ(with([](EncoderConfig& c) { c.total_samples = uint64_t(1) << 36; }), -1);
    // Limits that are each allowed must also be accepted together: the smallest block, the highest
    // rate and the most channels.
    EXPECT_EQ(with([](EncoderConfig& c) {
                  c.block_size = 16;
                  c.sample_rate = 1048575;
                  c.channels = 8;
              }),
              0);
    EXPECT_EQ(with([](EncoderConfig& c) { c.total_samples = (uint64_t(1) << 36) - 1; }), 0);
}

int null_write(void*, const uint8_t*, size_t) { return 0; }

TEST(EncoderInit, BadArgumentsLeaveTheRecordUntouched) {
    const EncoderConfig config = config_of(2, 16, 44100, 5);
    // encoder_plan_total takes a pointer, so the temporary plan is put on the heap, where it lives
    // until the end of this statement.
    const uint64_t total = encoder_plan_total(&*std::make_unique<EncoderPlan>(plan_of(config)));
    // The 64-bit elements give the alignment that init asks for, and the two spare words leave
    // room for the attempt below that starts 4 bytes in.
    std::vector<uint64_t> memory(total / 8 + 2);
    Encoder encoder;
    // The fill pattern exposes any byte that a refused init writes.
    std::memset(&encoder, 0xA5, sizeof encoder);
    const EncoderConfig bad = config_of(2, 16, 0, 5);
    // Missing or invalid arguments give -1, while unsuitable memory gives -3: a null pointer, one
    // byte too few, or a start that is not aligned to 8 bytes.
    EXPECT_EQ(encoder_init(nullptr, &config, memory.data(), total, null_write, nullptr), -1);
    EXPECT_EQ(encoder_init(&encoder, &config, memory.data(), total, nullptr, nullptr), -1);
    EXPECT_EQ(encoder_init(&encoder, &bad, memory.data(), total, null_write, nullptr), -1);
    EXPECT_EQ(encoder_init(&encoder, nullptr, memory.data(), total, null_write, nullptr), -1);
    EXPECT_EQ(encoder_init(&encoder, &config, nullptr, total, null_write, nullptr), -3);
    EXPECT_EQ(encoder_init(&encoder, &config, memory.data(), total - 1, null_write, nullptr), -3);
    EXPECT_EQ(
        encoder_init(&encoder, &config, reinterpret_cast<uint8_t*>(memory.data()) + 4, total, null_write, nullptr), -3);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&encoder);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof encoder, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(encoder_init(&encoder, &config, memory.data(), total, null_write, nullptr), 0);
    // The minimum starts at the largest 16-bit value, so the first block counted can lower it.
    EXPECT_EQ(encoder.statistics.min_block, 0xFFFF);
    // 9 is the frame header code for 44.1 kHz, and the 4 below is the one for 16 bits per sample.
    EXPECT_EQ(encoder.sample_rate_code, 9);
    EXPECT_EQ(encoder.sample_size_code, 4);
    // A four-bit Rice parameter reserves 15 as the escape code, which leaves 14 as the largest
    // usable one.
    EXPECT_EQ(encoder.max_rice_parameter, 14);
    EXPECT_EQ(encoder.areas.residual_capacity, 4096u);
    // Areas in plan order, each right after the previous one, of the plan's sizes (whose
    // total is checked against worked numbers above); absent areas are null.
    const EncoderPlan plan = plan_of(config);
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(memory.data());
    auto at = [](const void* area) { return static_cast<const uint8_t*>(area); };
    EXPECT_EQ(at(encoder.areas.partition_sums), cursor);
    // The cursor moves on by the planned size after each area. As it ends exactly at total, the
    // areas neither overlap nor leave gaps.
    cursor += plan.partition_sums_bytes;
    EXPECT_EQ(at(encoder.areas.lpc_work), cursor);
    cursor += plan.lpc_work_bytes;
    ASSERT_EQ(plan.search_records_bytes, 0u);
    EXPECT_EQ(encoder.areas.search_records, nullptr);
    EXPECT_EQ(at(encoder.areas.window), cursor);
    cursor += plan.window_bytes;
    EXPECT_EQ(at(encoder.areas.residual), cursor);
    cursor += plan.residual_bytes;
    ASSERT_EQ(plan.narrow_copy_bytes, 0u);
    EXPECT_EQ(encoder.areas.narrow_copy, nullptr);
    EXPECT_EQ(at(encoder.areas.intake), cursor);
    EXPECT_EQ(cursor + plan.intake_bytes, reinterpret_cast<const uint8_t*>(memory.data()) + total);
}

// Every intake layout, every chunking and the low-memory configuration give the same bytes,
// and STREAMINFO's MD5 is that of the samples in FLAC's packing (hashed while the block is
// coded, or as it arrives).
TEST(StreamEncoder, IntakeLayoutsGiveIdenticalOutput) {
    const struct {
        uint32_t channels, bits, level, block_size;
        size_t frames;
    } cases[] = {
        {2, 16, 0, 0, 10000},  {2, 16, 2, 0, 9000},   {2, 16, 5, 1000, 4321}, {1, 8, 1, 0, 5000},
        {3, 12, 2, 256, 3000}, {2, 24, 8, 0, 9000},   {2, 20, 3, 500, 2000},  {6, 32, 4, 1152, 2500},
        {2, 16, 9, 0, 9000},   {2, 16, 10, 0, 20000}, {1, 4, 0, 16, 100},
    };
    const bool lpc = lpc_linked();
    for (const auto& c : cases) {
        // Skipped only for stereo at levels 9 and 10; mono at those levels does no search and
        // would still run.
        if (c.level >= 9 && c.channels == 2 && !lpc) continue;  // the block-size search needs LPC
        SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.bits << " bits, level " << c.level);
        const Audio audio = make_signal(Signal::Mixed, c.channels, c.bits, 44100, c.frames);
        const Encoded reference = encode_audio(audio, c.level, c.block_size);
        // Checked before any comparison, because two encodes that fail in the same way would also
        // compare equal.
        ASSERT_EQ(reference.status, 0);
        const std::string packed = pack_pcm(audio);
        Md5Context md5;
        md5_init(&md5);
        md5_update(&md5, packed.data(), packed.size());
        uint8_t digest[16];
        md5_final(&md5, digest);
        // The MD5 takes up the last 16 of STREAMINFO's 34 bytes, from offset 18.
        EXPECT_EQ(std::memcmp(reference.streaminfo + 18, digest, 16), 0);
        std::vector<Feed> feeds = {Feed::Int32Frame, Feed::Int32Odd, Feed::PcmWhole, Feed::PcmOdd, Feed::Blocks};
        // The 16-bit entry point refuses wider streams with a lasting ENCODER_BAD_CALL, so this
        // feed is added only where it is allowed.
        if (c.bits <= 16) feeds.push_back(Feed::Int16Whole);
        for (const Feed feed : feeds) {
            const Encoded other = encode_audio(audio, c.level, c.block_size, feed);
            EXPECT_EQ(other.status, 0);
            EXPECT_TRUE(other.frames == reference.frames) << "feed " << int(feed);
            // All 34 bytes are compared, so the frame size limits, the sample count and the MD5
            // must not depend on how the samples arrived.
            EXPECT_EQ(std::memcmp(other.streaminfo, reference.streaminfo, 34), 0) << "feed " << int(feed);
        }
        const Encoded low = encode_audio(audio, c.level, c.block_size, Feed::Int32Whole, ENCODER_LOW_MEMORY);
        EXPECT_TRUE(low.frames == reference.frames) << "low memory";
        EXPECT_EQ(std::memcmp(low.streaminfo, reference.streaminfo, 34), 0);
    }
}

// The detected kernel tables and the plain ones give the same bytes, on every sample path
// (16-bit stereo blocks, 16-bit copies, split samples, 64-bit sums, 3-byte PCM) and at
// every kind of level.
TEST(StreamEncoder, KernelTablesGiveIdenticalOutput) {
    const struct {
        uint32_t channels, bits, level;
        Feed feed;
    } cases[] = {
        {2, 16, 0, Feed::Int16Whole},  {2, 16, 5, Feed::Int16Whole}, {2, 16, 8, Feed::Int16Whole},
        {2, 16, 10, Feed::Int16Whole}, {1, 16, 8, Feed::Int32Whole}, {2, 24, 8, Feed::Int32Whole},
        {2, 20, 5, Feed::Int32Whole},  {2, 32, 8, Feed::Int32Whole}, {1, 8, 3, Feed::Int32Whole},
        {2, 24, 3, Feed::PcmOdd},
    };
    const bool lpc = lpc_linked();
    for (const auto& c : cases) {
        if (c.level >= 9 && c.channels == 2 && !lpc) continue;  // the block-size search needs LPC
        SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.bits << " bits, level " << c.level);
        const Audio audio = make_signal(Signal::Mixed, c.channels, c.bits, 44100, 20000);
        Encoded detected, plain;
        {
            // Each choice of tables has a scope of its own, so the first has ended before the
            // second is made.
            KernelTables tables(false);
            detected = encode_audio(audio, c.level, 0, c.feed);
        }
        {
            KernelTables tables(true);
            plain = encode_audio(audio, c.level, 0, c.feed);
        }
        ASSERT_EQ(detected.status, 0);
        ASSERT_EQ(plain.status, 0);
        EXPECT_TRUE(detected.frames == plain.frames);
        EXPECT_EQ(std::memcmp(detected.streaminfo, plain.streaminfo, 34), 0);
    }
}

// With no samples there is no frame and no call of the write callback, yet the finished STREAMINFO
// has to be valid.
TEST(StreamEncoder, EmptyStream) {
    const Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 0);
    const Encoded e = encode_audio(audio, 5);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.write_calls, 0u);
    EXPECT_TRUE(e.frames.empty());
    const uint8_t md5_of_nothing[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                        0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    EXPECT_EQ(std::memcmp(e.streaminfo + 18, md5_of_nothing, 16), 0);
    // No block was coded that could set a minimum, so the configured block size is reported.
    EXPECT_EQ(load_be(e.streaminfo, 2), 4096u);
    // These six bytes are the minimum and maximum frame size, three bytes each; FLAC reads 0 as
    // unknown.
    EXPECT_EQ(load_be(e.streaminfo + 4, 6), 0u);  // frame sizes
    // The low 36 bits of this 64-bit word hold the total sample count.
    EXPECT_EQ(load_be(e.streaminfo + 10, 8) & 0xFFFFFFFFFull, 0u);
}

// A block that is exactly full is coded during the write itself and does not count as short. The
// finish then has nothing left and must not add an empty frame.
TEST(StreamEncoder, ExactlyOneBlock) {
    EncoderHolder holder;
    const Audio audio = make_signal(Signal::Noise, 2, 16, 44100, 4096);
    ASSERT_EQ(holder.init(make_config(audio, 2)), 0);
    EXPECT_EQ(encoder_write_int32(&holder.encoder, audio.samples.data(), 4096), 4096);
    EXPECT_EQ(holder.result.frame_list.size(), 1u);
    EXPECT_EQ(holder.encoder.short_block_seen, 0);
    EXPECT_EQ(encoder_finish(&holder.encoder), 0);
    EXPECT_EQ(holder.result.frame_list.size(), 1u);
}

// Level 9 may vary its block size, but 100 samples make a single last block. The header therefore
// keeps the fixed-size sync byte 0xF8 rather than 0xF9, and STREAMINFO reports 4096 rather than
// 100, as FLAC leaves the last block out of the minimum.
TEST(StreamEncoder, SingleShortBlockKeepsFixedBlockSize) {
    const Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 100);
    const Encoded e = encode_audio(audio, 9);
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(uint8_t(e.frames[1]), 0xF8);  // fixed-block-size header
    EXPECT_EQ(uint8_t(e.frames[4]), 0);     // frame number 0
    EXPECT_EQ(load_be(e.streaminfo, 2), 4096u);
    EXPECT_EQ(load_be(e.streaminfo + 2, 2), 4096u);
}

TEST(StreamEncoder, ProvisionalStreamInfo) {
    EncoderHolder holder;
    Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 0);
    EncoderConfig config = make_config(audio, 9);
    config.total_samples = 123456789;
    ASSERT_EQ(holder.init(config), 0);
    uint8_t info[34];
    encoder_streaminfo(&holder.encoder, info);
    // Before any frame exists the record has to allow for every block the search may choose, and
    // 512 is the smallest that a block of 4096 can be split into.
    EXPECT_EQ(load_be(info, 2), 512u);
    EXPECT_EQ(load_be(info + 2, 2), 4096u);
    EXPECT_EQ(load_be(info + 4, 6), 0u);
    // The word packs 20 bits of sample rate, 3 bits of channels minus one, 5 bits of sample width
    // minus one and 36 bits of total samples. Two channels of 16 bits thus appear as 1 and 15.
    EXPECT_EQ(load_be(info + 10, 8), uint64_t(44100) << 44 | uint64_t(1) << 41 | uint64_t(15) << 36 | 123456789);
    // An all-zero MD5 tells a decoder that none was computed.
    EXPECT_TRUE(std::all_of(info + 18, info + 34, [](uint8_t b) { return b == 0; }));

    // Totals that do not fit 36 bits are written as unknown.
    place_next_frame(&holder.encoder, holder.encoder.statistics.frames_written, uint64_t(1) << 36);
    ASSERT_EQ(encoder_finish(&holder.encoder), 0);
    // After the finish the counted total takes the place of the declared one, so 123456789 must be
    // gone here.
    encoder_streaminfo(&holder.encoder, info);
    EXPECT_EQ(load_be(info + 10, 8) & 0xFFFFFFFFFull, 0u);
}

// 10000 samples are two blocks of 4096 and a rest of 1808. The full blocks are coded during the
// write call, the rest waits in the intake, and only the finish turns it into the third frame,
// which starts at sample 8192.
TEST(StreamEncoder, DirectPathAndIntakeRemainder) {
    EncoderHolder holder;
    const Audio audio = make_signal(Signal::Noise, 2, 16, 44100, 10000);
    ASSERT_EQ(holder.init(make_config(audio, 2)), 0);
    std::vector<int16_t> samples(audio.samples.begin(), audio.samples.end());
    EXPECT_EQ(encoder_write_int16(&holder.encoder, samples.data(), 10000), 10000);
    EXPECT_EQ(holder.result.frame_list.size(), 2u);
    EXPECT_EQ(holder.encoder.intake_fill, 1808u);
    EXPECT_EQ(encoder_finish(&holder.encoder), 0);
    ASSERT_EQ(holder.result.frame_list.size(), 3u);
    EXPECT_EQ(holder.result.frame_list[2].block_size, 1808u);
    EXPECT_EQ(holder.result.frame_list[2].first_sample, 8192u);
}

TEST(StreamEncoder, MisuseIsStickyBadCall) {
    EncoderHolder holder;
    const Audio audio = make_signal(Signal::Noise, 2, 24, 44100, 10);
    ASSERT_EQ(holder.init(make_config(audio, 2)), 0);
    const int16_t samples[4] = {};
    EXPECT_EQ(encoder_write_int16(&holder.encoder, samples, 2), ENCODER_BAD_CALL);
    // This call would be valid on a fresh encoder. It fails only because the refused 16-bit write
    // before it has left its status behind.
    EXPECT_EQ(encoder_write_int32(&holder.encoder, audio.samples.data(), 1), ENCODER_BAD_CALL);
    EXPECT_EQ(encoder_finish(&holder.encoder), ENCODER_BAD_CALL);

    EncoderHolder finished;
    ASSERT_EQ(finished.init(make_config(audio, 2)), 0);
    EXPECT_EQ(encoder_write_int32(&finished.encoder, audio.samples.data(), 10), 10);
    EXPECT_EQ(encoder_finish(&finished.encoder), 0);
    // A second finish is harmless and returns 0 again. Writing after a finish is the mistake, and
    // from then on finish reports it too.
    EXPECT_EQ(encoder_finish(&finished.encoder), 0);
    EXPECT_EQ(encoder_write_int32(&finished.encoder, audio.samples.data(), 1), ENCODER_BAD_CALL);
    EXPECT_EQ(encoder_finish(&finished.encoder), ENCODER_BAD_CALL);

    // Blocks: none after a short one, none empty or longer than block_size, none without intake.
    EncoderHolder blocks;
    ASSERT_EQ(blocks.init(make_config(audio, 2, 16)), 0);
    SampleBlock block{nullptr, audio.samples.data(), 2};
    // A block shorter than block_size is accepted, but it ends the stream, so the same call fails
    // the second time.
    EXPECT_EQ(encode_block(&blocks.encoder, &block, 5), 0);
    EXPECT_EQ(encode_block(&blocks.encoder, &block, 5), ENCODER_BAD_CALL);
    for (const uint32_t n : {0u, 17u}) {
        // A new encoder for each length, as the status left by the first refusal would hide
        // whether the second length is refused for itself.
        EncoderHolder other;
        ASSERT_EQ(other.init(make_config(audio, 2, 16)), 0);
        EXPECT_EQ(encode_block(&other.encoder, &block, n), ENCODER_BAD_CALL);
    }
    EncoderHolder no_intake;
    ASSERT_EQ(no_intake.init(make_config(audio, 2, 16, ENCODER_NO_INTAKE)), 0);
    EXPECT_EQ(encoder_write_pcm(&no_intake.encoder, reinterpret_cast<const uint8_t*>(samples), 1), ENCODER_BAD_CALL);
}

TEST(StreamEncoder, FrameNumberLimit) {
    EncoderHolder holder;
    const Audio audio = make_signal(Signal::Noise, 1, 16, 44100, 16);
    ASSERT_EQ(holder.init(make_config(audio, 0, 16)), 0);
    // Sets the next frame number straight to the limit, without coding all the frames before it.
    // The limit itself is already refused, so MAX_FRAME_NUMBER - 1 is the highest number that
    // could be used.
    encoder_start_job(&holder.encoder, MAX_FRAME_NUMBER);
    SampleBlock block{nullptr, audio.samples.data(), 1};
    EXPECT_EQ(encode_block(&holder.encoder, &block, 16), ENCODER_BAD_CALL);
}

TEST(StreamEncoder, WriteFailureOnSecondCall) {
    const Audio audio = make_signal(Signal::FullScaleNoise, 2, 16, 44100, 20000);
    // The last argument makes the second callback fail. The 256 bytes found afterwards are those
    // of the first, successful hand-over.
    const Encoded e = encode_audio(audio, 0, 0, Feed::Int32Whole, 0, 2);
    EXPECT_EQ(e.status, ENCODER_WRITE_FAILED);
    EXPECT_EQ(e.write_calls, 2u);  // never called again after the failure
    EXPECT_EQ(e.frames.size(), 256u);

    EncoderHolder holder;
    holder.fail_on_call = 2;
    ASSERT_EQ(holder.init(make_config(audio, 0)), 0);
    EXPECT_EQ(encoder_write_int32(&holder.encoder, audio.samples.data(), 20000), ENCODER_WRITE_FAILED);
    // The count goes on after the callback has failed. One block is 1152 samples * 2 channels * 2
    // bytes = 4608 bytes, and full-scale noise does not compress, so reaching that much shows that
    // the whole block was coded.
    const uint64_t written = holder.encoder.writer.bytes_written;
    EXPECT_GE(written, 1152u * 4);  // the block in progress was still coded to its end
    EXPECT_EQ(encoder_finish(&holder.encoder), ENCODER_WRITE_FAILED);
    EXPECT_EQ(encoder_write_int32(&holder.encoder, audio.samples.data(), 1), ENCODER_WRITE_FAILED);

    // Failing at the finish's own hand-over.
    const Audio small = make_signal(Signal::Noise, 1, 16, 44100, 100);
    // 100 samples of 16 bits are about 200 bytes, less than one hand-over of 256, so the first
    // callback comes from the finish.
    const Encoded last = encode_audio(small, 0, 0, Feed::Int32Whole, 0, 1);
    EXPECT_EQ(last.status, ENCODER_WRITE_FAILED);
}

TEST(StreamEncoder, SampleRange) {
    // Stereo: found before anything is written.
    {
        EncoderHolder holder;
        Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 4096);
        // This is the left sample of frame 100; 16 bits reach only to 32767.
        audio.samples[2 * 100] = 40000;
        ASSERT_EQ(holder.init(make_config(audio, 2)), 0);
        SampleBlock block{nullptr, audio.samples.data(), 2};
        EXPECT_EQ(encode_block(&holder.encoder, &block, 4096), ENCODER_SAMPLE_RANGE);
        EXPECT_EQ(holder.encoder.writer.bytes_written, 0u);
        EXPECT_EQ(encoder_finish(&holder.encoder), ENCODER_SAMPLE_RANGE);
        EXPECT_EQ(holder.result.write_calls, 0u);
    }
    // Three channels: the header and two subframes are staged, never delivered.
    {
        EncoderHolder holder;
        Audio audio = make_signal(Signal::Dc, 3, 16, 44100, 64);
        // Puts the bad value into the third channel, so the first two have already been coded when
        // it is found.
        audio.samples[3 * 10 + 2] = -40000;
        ASSERT_EQ(holder.init(make_config(audio, 2, 64)), 0);
        EXPECT_EQ(encoder_write_int32(&holder.encoder, audio.samples.data(), 64), ENCODER_SAMPLE_RANGE);
        // Header of 7 bytes, then two constant subframes of 8 + 16 bits each.
        EXPECT_EQ(holder.encoder.writer.bytes_written, 12u);
        EXPECT_EQ(holder.encoder.writer.staging[0], 0xFF);
        // Assignment 2 stands for three independent channels, which shows that the staged bytes
        // are a real frame header.
        EXPECT_EQ(holder.encoder.writer.staging[3] >> 4, 2);
        EXPECT_EQ(encoder_finish(&holder.encoder), ENCODER_SAMPLE_RANGE);
        // The few staged bytes were never handed over, and the finish must not flush them after an
        // error.
        EXPECT_EQ(holder.result.write_calls, 0u);
    }
    // 12 bits given a 13-bit value through the 16-bit intake; 16 bits given 32-bit values
    // that a 16-bit buffer cannot hold.
    {
        const Audio audio = make_signal(Signal::Sine, 1, 12, 44100, 10);
        std::vector<int16_t> samples(10, 0);
        // 12-bit samples end at 2047, so this value is one too large while still fitting the
        // 16-bit buffer.
        samples[3] = 2048;
        EncoderHolder holder;
        ASSERT_EQ(holder.init(make_config(audio, 0)), 0);
        // The samples are only buffered here, so the write succeeds. The range is checked when the
        // block is coded, which for ten samples happens in the finish.
        EXPECT_EQ(encoder_write_int16(&holder.encoder, samples.data(), 10), 10);
        EXPECT_EQ(encoder_finish(&holder.encoder), ENCODER_SAMPLE_RANGE);
    }
    {
        const Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 10);
        const int32_t samples[4] = {1, 2, 70000, 3};
        EncoderHolder holder;
        ASSERT_EQ(holder.init(make_config(audio, 0)), 0);
        // 70000 cannot be stored in the 16-bit intake at all, so the write itself fails and does
        // not wait for the block to be coded.
        EXPECT_EQ(encoder_write_int32(&holder.encoder, samples, 2), ENCODER_SAMPLE_RANGE);
        EXPECT_EQ(encoder_finish(&holder.encoder), ENCODER_SAMPLE_RANGE);
    }
    // 32 bits: every value is accepted.
    {
        Audio audio = make_signal(Signal::FullScaleNoise, 2, 32, 44100, 1000);
        // The two extremes share one frame, so their difference would need 33 bits.
        audio.samples[0] = INT32_MIN;
        audio.samples[1] = INT32_MAX;
        const Encoded e = encode_audio(audio, 5);
        EXPECT_EQ(e.status, 0);
    }
}

TEST(StreamEncoder, StereoChoice) {
    const size_t frames = 4096;
    // Identical channels: side is constant and left/side wins the tie with side/right and mid/side.
    Audio same = make_signal(Signal::Noise, 2, 16, 44100, frames);
    for (size_t i = 0; i < frames; ++i) same.samples[2 * i + 1] = same.samples[2 * i];
    for (const uint32_t level : {1u, 2u, 3u, 5u, 6u, 8u}) {
        // 8 is left/side. All three joint modes pair one real channel with one constant one, so
        // the costs tie and the order of preference decides.
        EXPECT_EQ(assignment_of_first_frame(encode_audio(same, level)), 8u) << level;
    }
    EXPECT_EQ(assignment_of_first_frame(encode_audio(same, 0)), 1u);  // stereo_search 0
    // Both constant and equal: independent coding is one bit cheaper.
    Audio constant = make_signal(Signal::Dc, 2, 16, 44100, frames);
    // A constant subframe stores its value once. Independent coding needs 16 + 16 bits for the two
    // values, any joint mode 16 + 17, because side is one bit wider.
    for (const uint32_t level : {1u, 2u, 6u}) {
        EXPECT_EQ(assignment_of_first_frame(encode_audio(constant, level)), 1u) << level;
    }
    // 32-bit stereo is always independent.
    const Audio wide = make_signal(Signal::Sine, 2, 32, 44100, frames);
    for (uint32_t level = 0; level <= 10; ++level) {
        // A side channel would need 33 bits here, so no level may choose a joint mode.
        EXPECT_EQ(assignment_of_first_frame(encode_audio(wide, level)), 1u) << level;
    }
    // Right = -left: mid is zero, so mid/side.
    Audio opposite = make_signal(Signal::Noise, 2, 16, 44100, frames);
    for (size_t i = 0; i < frames; ++i) opposite.samples[2 * i + 1] = -opposite.samples[2 * i];
    // 10 is mid/side: mid becomes a constant zero that costs almost nothing, while the other modes
    // still have to code two noisy channels.
    EXPECT_EQ(assignment_of_first_frame(encode_audio(opposite, 2)), 10u);
}

TEST(StreamEncoder, AddFrames) {
    EncoderHolder holder;
    const Audio audio = make_signal(Signal::Noise, 2, 16, 44100, 0);
    ASSERT_EQ(holder.init(make_config(audio, 9)), 0);
    Encoder* encoder = &holder.encoder;
    // The block limits below are checked only if this encoder was planned with a search.
    const bool search = encoder->level.block_search_shift != 0;
    const uint32_t sizes[] = {4096, 2048, 2048, 1000};
    const uint32_t bytes[] = {900, 300, 500, 200};
    // No samples are coded in this test. The calls only report frame lengths and byte counts, and
    // the encoder has to continue its numbering and statistics from them.
    EXPECT_EQ(encoder_add_frames(encoder, 4096, sizes, bytes, 1), 0);
    // One block of 4096 samples that was split into two frames of 2048.
    EXPECT_EQ(encoder_add_frames(encoder, 4096, sizes + 1, bytes + 1, 2), 0);
    EXPECT_EQ(encoder_add_frames(encoder, 1000, sizes + 3, bytes + 3, 1), 0);
    EXPECT_EQ(encoder->short_block_seen, 1);
    // The 1000 samples before were a short block, which ends the stream for added frames just as
    // it does for coded ones.
    EXPECT_EQ(encoder_add_frames(encoder, 1000, sizes + 3, bytes + 3, 1), ENCODER_BAD_CALL);
    ASSERT_EQ(holder.result.frame_list.size(), 4u);
    EXPECT_EQ(holder.result.frame_list[3].first_sample, 8192u);
    // The offset is the sum of the earlier frames, 900 + 300 + 500 = 1700, and the first sample is
    // 4096 + 2048 + 2048 = 8192.
    EXPECT_EQ(holder.result.frame_list[3].start_offset, 1700u);
    EXPECT_EQ(encoder->statistics.frames_written, 4u);
    EXPECT_EQ(encoder->writer.bytes_written, 1900u);
    EXPECT_EQ(encoder->statistics.min_frame_bytes, 200u);
    EXPECT_EQ(encoder->statistics.max_frame_bytes, 900u);
    if (search) {
        // The minimum is 2048 and not 1000, since the short last block does not count towards it.
        EXPECT_EQ(encoder->statistics.min_block, 2048);
        EXPECT_EQ(encoder->statistics.max_block, 4096);
    }

    EncoderHolder other;
    ASSERT_EQ(other.init(make_config(audio, 2)), 0);
    EXPECT_EQ(encoder_add_frames(&other.encoder, 0, sizes, bytes, 1), ENCODER_BAD_CALL);
    // The arguments are those that the first encoder accepted. The call fails because the refused
    // empty block before it has left its status.
    EXPECT_EQ(encoder_add_frames(&other.encoder, 4096, sizes, bytes, 1), ENCODER_BAD_CALL);
}

}  // namespace

namespace {

// The encode command prints these after the input's name; every status has one.
TEST(EncoderStatusText, EveryStatusHasItsMessage) {
    EXPECT_STREQ(encoder_status_text(ENCODER_WRITE_FAILED), "write or read error");
    // -99 is no status of the encoder and shows that unknown values also get the general text
    // instead of a null pointer.
    for (const int32_t status : std::initializer_list<int32_t>{ENCODER_BAD_CONFIG, ENCODER_NO_MEMORY, ENCODER_BAD_CALL,
                                                               ENCODER_SAMPLE_RANGE, -99})
        EXPECT_STREQ(encoder_status_text(status), "encoder error") << status;
}

}  // namespace
