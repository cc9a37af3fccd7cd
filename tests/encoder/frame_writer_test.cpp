// The bit writer, frame header codes, CRCs, frame statistics, Rice estimates and
// coding, partition choice and residual computation of the frame encoder.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/crc.h"
#include "common/md5.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"
#include "support/support.h"

namespace {

// An Encoder wired by hand: a write callback collecting bytes, partition sums and a
// whole-block residual buffer.
struct Bench {
    Encoder encoder{};
    std::string out;
    uint32_t calls = 0;
    // Counts from 1, because write() increments calls before comparing. The default 0 matches no
    // call, so a Bench left alone doesn't fail.
    int fail_on_call = 0;
    // Sums are laid out finest order first, then each coarser order, as the tie test below fills
    // them. Order 8, the highest set here, needs 256 + 128 + ... + 1 = 511 entries, so 1024 is
    // enough.
    std::vector<uint64_t> sums = std::vector<uint64_t>(1024);
    std::vector<int32_t> residual = std::vector<int32_t>(65536);

    // Static so that it can serve as a plain function pointer; the Bench comes back through the
    // user pointer. A refused call is still counted but appends nothing, so calls and out can be
    // checked separately after a failure.
    static int write(void* user, const uint8_t* bytes, size_t count) {
        auto* self = static_cast<Bench*>(user);
        ++self->calls;
        if (self->calls == uint32_t(self->fail_on_call)) return 1;
        self->out.append(reinterpret_cast<const char*>(bytes), count);
        return 0;
    }

    // The encoder keeps pointers to this object and to its two vectors, so a Bench must stay where
    // it was built: in a copy, the callback would still append to the first one's string. The
    // reset comes first so that it can't undo the settings below.
    explicit Bench(uint32_t bits = 16, uint32_t channels = 2) {
        reset_frame_state(&encoder);
        encoder.write_callback = write;
        encoder.user = this;
        encoder.bits_per_sample = uint8_t(bits);
        encoder.channels = uint8_t(channels);
        // These are the largest usable Rice parameters: 14 when they are stored in 4 bits and 30
        // in 5 bits, as FLAC keeps the all-ones value for escaped partitions.
        encoder.max_rice_parameter = bits <= 16 ? 14 : 30;
        encoder.level.max_partition_order = 8;
        encoder.areas.partition_sums = sums.data();
        encoder.areas.residual = residual.data();
        encoder.areas.residual_capacity = uint32_t(residual.size());
        encoder.sample_rate = 44100;
        encoder.sample_rate_code = sample_rate_code(44100);
        encoder.sample_size_code = sample_size_code(bits);
    }
    // Aligning comes first because only whole bytes can be handed over. The result is everything
    // collected since the Bench was made, not just the newest bytes, so a caller that flushes
    // twice must skip the first part itself.
    std::string flush() {
        align_to_byte(&encoder);
        hand_over(&encoder);
        return out;
    }
};

// Every byte gives two digits and a space, which with the terminator fill the four chars exactly.
// Expected strings therefore end in a space too. Without the uint8_t cast, bytes from 0x80 up
// could be sign-extended and print as FFFFFF80.
std::string hex(const std::string& bytes) {
    std::string s;
    char b[4];
    for (const char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", uint8_t(c));
        s += b;
    }
    return s;
}

// Sizes with a code of their own win over the explicit forms: 256 gives 8 although 256 - 1 would
// fit the one extra byte of code 6. Codes 8 to 15 stand for 256 << (code - 8), so 4096 is 12.
// Other sizes take code 6 up to 255 and code 7 above.
TEST(FrameHeader, BlockSizeCodes) {
    const uint32_t cases[][2] = {{192, 1}, {576, 2}, {1152, 3},  {2304, 4},   {4608, 5},
                                 {256, 8}, {512, 9}, {4096, 12}, {32768, 15}, {255, 6},
                                 {16, 6},  {257, 7}, {384, 7},   {65535, 7},  {65536 / 2 + 1, 7}};
    for (const auto& c : cases) EXPECT_EQ(block_size_code(c[0]), c[1]) << c[0];
}

// After the fixed table, the forms are tried from the shortest: whole kHz up to 255 (12), Hz up to
// 65535 (13), tens of Hz up to 655350 (14). So 50000 gives 12 although it would fit 13, and
// 256000, being 256 kHz, falls to 14. A rate that none can hold, such as 655360, gives 0.
TEST(FrameHeader, SampleRateAndSizeCodes) {
    const uint32_t rates[][2] = {{88200, 1},   {176400, 2},  {192000, 3},  {8000, 4},   {16000, 5},   {22050, 6},
                                 {24000, 7},   {32000, 8},   {44100, 9},   {48000, 10}, {96000, 11},  {11000, 12},
                                 {50000, 12},  {100000, 12}, {255000, 12}, {11025, 13}, {65535, 13},  {352800, 14},
                                 {655350, 14}, {256000, 14}, {700001, 0},  {655360, 0}, {1048575, 0}, {1, 13}};
    for (const auto& r : rates) EXPECT_EQ(sample_rate_code(r[0]), r[1]) << r[0];
    const uint32_t sizes[][2] = {{8, 1}, {12, 2}, {16, 4}, {20, 5}, {24, 6}, {32, 7}, {4, 0}, {17, 0}, {31, 0}};
    for (const auto& s : sizes) EXPECT_EQ(sample_size_code(s[0]), s[1]) << s[0];
}

// Produces one header from a fresh encoder. A nonzero block_search_shift makes the blocks
// variable, and the header then carries the sample number instead of the frame number; that is why
// the cases below set one of the two and leave the other 0.
std::string header_bytes(uint32_t n, uint32_t rate, uint32_t frame, uint64_t sample, bool variable) {
    Bench bench;
    bench.encoder.sample_rate = rate;
    bench.encoder.sample_rate_code = sample_rate_code(rate);
    place_next_frame(&bench.encoder, frame, sample);
    bench.encoder.level.block_search_shift = variable ? 9 : 0;
    write_frame_header(&bench.encoder, n, 1);
    return bench.flush();
}

TEST(FrameHeader, Bytes) {
    // Each header: the fixed four bytes, the number, the extra size and rate bytes, CRC-8.
    auto check = [](const std::string& h, const std::string& middle) {
        // Five bytes are the least that hold the fixed part and the CRC; with fewer, size() - 5
        // below would wrap around. The assertion leaves just this lambda, so the remaining headers
        // are still checked.
        ASSERT_GE(h.size(), 5u);
        uint8_t crc = 0;
        // The bound i + 1 leaves out the last byte, which is the CRC-8 itself.
        for (size_t i = 0; i + 1 < h.size(); ++i) crc = crc8_update(crc, uint8_t(h[i]));
        EXPECT_EQ(uint8_t(h.back()), crc);
        EXPECT_EQ(hex(h.substr(4, h.size() - 5)), middle);
    };
    // Numbers are coded in the manner of UTF-8: up to 127 in one byte, then a lead byte followed
    // by bytes of 6 bits each. 128 is binary 10 000000, which gives C2 80.
    check(header_bytes(4096, 44100, 127, 0, false), "7F ");
    check(header_bytes(4096, 44100, 128, 0, false), "C2 80 ");
    check(header_bytes(4096, 44100, 0x7FFFFFFE, 0, false), "FD BF BF BF BF BE ");
    // Six bytes hold 31 bits, so this is the largest number they can carry. The next one needs a
    // seventh byte: the lead FE carries no payload, and six bytes of 6 bits give the 36 bits that
    // the last sample number here fills.
    check(header_bytes(4096, 44100, 0, 0x7FFFFFFF, true), "FD BF BF BF BF BF ");
    check(header_bytes(4096, 44100, 0, 0x80000000, true), "FE 82 80 80 80 80 80 ");
    check(header_bytes(4096, 44100, 0, 0xFFFFFFFFFull, true), "FE BF BF BF BF BF BF ");
    // The extra size field stores the size minus one: 255 becomes FE, 257 becomes 01 00 and 65535
    // becomes FF FE.
    check(header_bytes(255, 44100, 0, 0, false), "00 FE ");
    check(header_bytes(257, 44100, 0, 0, false), "00 01 00 ");
    check(header_bytes(65535, 44100, 0, 0, false), "00 FF FE ");
    // The extra rate field follows the unit of its code: 11025 Hz is 2B 11, 50000 is 50 kHz or 32,
    // and 352800 is 35280 tens of Hz or 89 D0. A rate with code 0 adds no bytes.
    check(header_bytes(4096, 11025, 0, 0, false), "00 2B 11 ");
    check(header_bytes(4096, 50000, 0, 0, false), "00 32 ");
    check(header_bytes(4096, 100000, 0, 0, false), "00 64 ");
    check(header_bytes(4096, 352800, 0, 0, false), "00 89 D0 ");
    check(header_bytes(4096, 700001, 0, 0, false), "00 ");
    const std::string fixed = header_bytes(4096, 44100, 0, 0, false);
    // C9 joins block size code 12 and rate code 9. In 18, the 1 is the channel argument and the 8
    // is sample size code 4 shifted left by one.
    EXPECT_EQ(hex(fixed.substr(0, 4)), "FF F8 C9 18 ");
    // Variable block sizes set the lowest bit of the second byte, turning F8 into F9.
    EXPECT_EQ(uint8_t(header_bytes(4096, 44100, 0, 0, true)[1]), 0xF9);
}

TEST(BitWriter, CrcAndPiecesAcrossStagingBuffers) {
    Bench bench;
    std::minstd_rand random(5);
    write_frame_header(&bench.encoder, 4096, 1);
    for (int i = 0; i < 3000; ++i) {
        // Widths run from 0 to 32. A width of 0 is singled out because shifting a 32-bit value by
        // 32 is undefined; the other shifts leave a value that fits its width.
        const uint32_t count = uint32_t(random()) % 33;
        put_bits(&bench.encoder, count == 0 ? 0 : uint32_t(random()) >> (32 - count), count);
    }
    end_frame(&bench.encoder, 4096, 0);
    // end_frame must leave the writer ready for the next frame: no bits waiting, the running
    // CRC-16 at zero, and the CRC position level with the staged bytes so that none of this
    // frame's bytes are counted again.
    EXPECT_EQ(bench.encoder.writer.pending, 0u);
    EXPECT_EQ(bench.encoder.writer.crc16, 0u);
    EXPECT_EQ(bench.encoder.writer.crc_pos, bench.encoder.writer.fill);
    // Read before the flush: bytes_written already includes the bytes still in the staging buffer,
    // so it must equal the size of the output once everything is delivered.
    const uint64_t frame_bytes = bench.encoder.writer.bytes_written;
    // 3000 fields of 16 bits on average make about 6000 bytes, over twenty buffers of 256, so the
    // CRC has to be carried across many handovers.
    EXPECT_GT(bench.calls, 10u);
    const std::string out = bench.flush();
    ASSERT_EQ(out.size(), frame_bytes);
    // The last two bytes are the CRC-16, most significant byte first, and cover everything before
    // them, header included.
    EXPECT_EQ(crc16_update(0, reinterpret_cast<const uint8_t*>(out.data()), out.size() - 2),
              load_be(reinterpret_cast<const uint8_t*>(out.data()) + out.size() - 2, 2));
    EXPECT_EQ(bench.encoder.statistics.frames_written, 1u);
    EXPECT_EQ(bench.encoder.statistics.min_frame_bytes, frame_bytes);
    EXPECT_EQ(bench.encoder.statistics.max_frame_bytes, frame_bytes);

    // A second frame's CRC starts at its own first byte.
    write_frame_header(&bench.encoder, 16, 1);
    // Three bits leave the frame off a byte boundary, so end_frame has to pad before it writes the
    // CRC.
    put_bits(&bench.encoder, 0x5, 3);
    // The last argument is the stream position at which this frame began. The frame's own length
    // is measured from it; passing 0 would count the first frame's bytes as well.
    end_frame(&bench.encoder, 16, frame_bytes);
    const std::string both = bench.flush();
    const auto* second = reinterpret_cast<const uint8_t*>(both.data()) + frame_bytes;
    const size_t length = both.size() - frame_bytes;
    EXPECT_EQ(crc16_update(0, second, length - 2), load_be(second + length - 2, 2));
    // The second frame is far shorter than the first, so the minimum has to move to it.
    EXPECT_EQ(bench.encoder.statistics.min_frame_bytes, length);
}

// The first handover delivers 256 bytes and the second is refused. Later buffers are dropped
// without another call, so calls stays at 2, while bytes_written goes on counting all 1000 * 2 =
// 2000 bytes put in.
TEST(BitWriter, WriteFailureStopsDelivery) {
    Bench bench;
    bench.fail_on_call = 2;
    for (int i = 0; i < 1000; ++i) put_bits(&bench.encoder, 0xABCD, 16);
    EXPECT_EQ(bench.encoder.error, ENCODER_WRITE_FAILED);
    EXPECT_EQ(bench.calls, 2u);
    EXPECT_EQ(bench.encoder.writer.bytes_written, 2000u);
    EXPECT_EQ(bench.out.size(), 256u);
}

// The block recorded last is left out of the minimum: min_block stays 2048 although 1000 came
// after it. The last block of a stream may be short, and that can't be known while recording.
// samples_written does include it.
TEST(FrameStatistics, VariableBlockSizes) {
    Bench bench;
    bench.encoder.level.block_search_shift = 9;
    for (const uint32_t n : {4096u, 2048u, 4096u, 1000u}) record_frame(&bench.encoder, n, 0, 100);
    EXPECT_EQ(bench.encoder.statistics.min_block, 2048);
    EXPECT_EQ(bench.encoder.statistics.max_block, 4096);
    EXPECT_EQ(bench.encoder.statistics.samples_written, 4096u + 2048 + 4096 + 1000);
}

// All samples are multiples of 8, so three wasted bits are shifted out and 16 - 3 = 13 bits are
// stored for each.
TEST(Subframe, WastedBitsAndVerbatim) {
    Bench bench(16, 1);
    const int32_t samples[4] = {8, -24, 40, 16};
    // A block has a 16-bit and a 32-bit pointer, one of them null, followed by the number of
    // interleaved channels.
    const SampleBlock block{nullptr, samples, 1};
    SubframePlan plan{};
    plan.kind = SUBFRAME_VERBATIM;
    plan.wasted_bits = 3;
    plan.sample_bits = 13;
    write_subframe(&bench.encoder, &block, 4, &plan);
    // 00000011 001, then 1, -3, 5, 2 in 13 bits each.
    const std::string out = bench.flush();
    std::string bits;
    for (const char c : out) {
        for (int b = 7; b >= 0; --b) bits += char('0' + ((uint8_t(c) >> b) & 1));
    }
    // The subframe header is a zero bit, the six-bit type 000001 and the wasted bits flag; 001
    // then codes three wasted bits in unary. With 4 * 13 sample bits that makes 63 bits, so the
    // padding bit added by the flush is left out of the comparison.
    EXPECT_EQ(bits.substr(0, 11 + 52),
              "00000011001"
              "0000000000001"
              "1111111111101"
              "0000000000101"
              "0000000000010");
}

TEST(Rice, Estimates) {
    // A zero sum still costs one stop bit for each value, hence 100 bits at k = 0. With no values
    // there is no cost at all.
    const RiceEstimate zero = rice_estimate(0, 100, 14);
    EXPECT_EQ(zero.k, 0u);
    EXPECT_EQ(zero.bits, 100u);
    EXPECT_EQ(rice_estimate(0, 0, 14).bits, 0u);
    // 6400 over 100: k = 5, 6 and 7 are tried, estimating (k + 1) * 100 + (6400 >> k) minus
    // the rounding correction: 600 + 200 - 48 = 752, 700 + 100 - 49 = 751, 800 + 50 - 50 = 800.
    const RiceEstimate e = rice_estimate(6400, 100, 14);
    EXPECT_EQ(e.k, 6u);
    EXPECT_EQ(e.bits, 751u);
    // Parameters stop at max_k.
    EXPECT_EQ(rice_estimate(uint64_t(1) << 40, 10, 14).k, 14u);
    // 2^40 over 10 averages about 2^36.7, beyond both limits, so the limit alone decides: 14
    // above, and more than 14 once 30 is allowed.
    EXPECT_GT(rice_estimate(uint64_t(1) << 40, 10, 30).k, 14u);
}

// The estimate equals the search it replaced, step by step from the bit lengths' guess
// to the largest k with sum >> k >= count, then the first best of k - 1, k and k + 1:
// random sums of every size and counts, every limit.
TEST(Rice, EstimateEqualsStepwiseSearch) {
    // The plain search used as the reference. An empty partition returns early, since sum >> k >=
    // 0 would hold for every k and drive k to the top.
    auto searched = [](uint64_t sum, uint32_t count, uint32_t max_k) {
        if (count == 0) return RiceEstimate{0, 0};
        // The difference of the bit lengths lands within one step of the wanted k. For 6400 over
        // 100 it is 13 - 7 = 6, and 6400 >> 6 = 100 already meets the count, so neither loop moves
        // it.
        int32_t k = int32_t(bit_length64(sum)) - int32_t(bit_length(count));
        // One below max_k, so that the k + 1 tried at the end stays within the limit.
        const int32_t top = int32_t(max_k) - 1;
        k = std::clamp(k, 0, top);
        while (k < top && (sum >> (k + 1)) >= count) ++k;
        while (k > 0 && (sum >> k) < count) --k;
        RiceEstimate best{~uint64_t(0), 0};
        for (int32_t j = std::max(k - 1, 0); j <= k + 1; ++j) {
            const uint64_t bits =
                uint64_t(j + 1) * count + (sum >> j) - ((uint64_t(count) - (uint64_t(count) >> j)) >> 1);
            // The strict comparison keeps the smaller parameter when two cost the same;
            // rice_estimate must settle ties the same way, as k is compared too.
            if (bits < best.bits) best = {bits, uint32_t(j)};
        }
        return best;
    };
    std::mt19937_64 random(31);
    for (int i = 0; i < 200000; ++i) {
        // The shift runs from 47 to 63 and leaves 1 to 17 bits, so small counts and zero come up
        // often. A plain remainder would give mostly large ones.
        const uint32_t count = uint32_t(random() >> (64 - 1 - random() % 17));
        const uint64_t sum = random() >> (random() % 64);
        const uint32_t max_k = random() % 2 ? 14 : 30;
        const RiceEstimate expected = searched(sum, count, max_k), got = rice_estimate(sum, count, max_k);
        ASSERT_EQ(got.bits, expected.bits) << sum << " over " << count << ", max " << max_k;
        ASSERT_EQ(got.k, expected.k) << sum << " over " << count << ", max " << max_k;
    }
}

// The partition estimates of both kernel tables add up rice_estimate's and keep the
// largest parameter: every number of partitions up to 9 (the vector's tails), zero sums
// and counts, sums about 2^52 and above (which the vector leaves to the scalar code),
// both limits.
TEST(Rice, PartitionEstimatesAddUpEachEstimate) {
    std::mt19937_64 random(47);
    for (const bool plain : {false, true}) {
        KernelTables tables(plain);
        for (int i = 0; i < 50000; ++i) {
            const uint32_t partitions = uint32_t(random() % 10);
            // Every 64th case has empty partitions; the others have counts of 1 to 16 random bits.
            const uint32_t count = i % 64 == 0 ? 0 : uint32_t(random() >> (48 + random() % 16));
            const uint32_t max_k = random() % 2 ? 14 : 30;
            std::vector<uint64_t> sums(partitions);
            for (uint64_t& sum : sums) {
                const uint64_t edges[] = {0,
                                          1,
                                          (uint64_t(1) << 52) - 1,
                                          uint64_t(1) << 52,
                                          (uint64_t(1) << 52) + 1,
                                          uint64_t(1) << 63,
                                          ~uint64_t(0)};
                // Three draws in four keep the sum below 2^52, where the vector code does the work
                // itself. The fourth may be of any size, so both kinds meet within one call.
                const uint32_t shift = uint32_t(random() % 4 != 0 ? 12 + random() % 52 : random() % 64);
                sum = random() % 8 == 0 ? edges[random() % std::size(edges)] : random() >> shift;
            }
            // largest is read as well as written: a starting value above every estimate's k must
            // survive, so that a caller can carry it from one call to the next.
            const uint32_t start = uint32_t(random() % 20);
            uint32_t expected_largest = start, largest = start;
            uint64_t expected = 0;
            for (const uint64_t sum : sums) {
                const RiceEstimate estimate = rice_estimate(sum, count, max_k);
                expected += estimate.bits;
                expected_largest = std::max(expected_largest, estimate.k);
            }
            const uint64_t got = encoder_kernels().rice_estimates(sums.data(), partitions, count, max_k, &largest);
            ASSERT_EQ(got, expected) << "plain " << plain << " case " << i;
            ASSERT_EQ(largest, expected_largest) << "plain " << plain << " case " << i;
        }
    }
}

// The limit is the smallest of three. The level allows 8. Partitions must have equal length: 4095
// is odd and gives 0, 4100 = 4 * 1025 gives 2. The first partition must also hold the warm-up
// samples: for order 20, 4096 >> 8 = 16 is too short and 4096 >> 7 = 32 is enough.
TEST(Rice, PartitionLimits) {
    Bench bench;
    EXPECT_EQ(partition_limit(&bench.encoder, 4096, 2), 8u);
    EXPECT_EQ(partition_limit(&bench.encoder, 4096, 20), 7u);
    EXPECT_EQ(partition_limit(&bench.encoder, 4095, 2), 0u);
    EXPECT_EQ(partition_limit(&bench.encoder, 4100, 2), 2u);
    bench.encoder.level.max_partition_order = 3;
    EXPECT_EQ(partition_limit(&bench.encoder, 4096, 2), 3u);
}

TEST(Rice, FastWriterEqualsReference) {
    std::minstd_rand random(11);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const uint32_t k = uint32_t(random()) % 31;
        // The length may be 0, in which case a run must write nothing.
        std::vector<int32_t> values(uint32_t(random()) % 3000);
        for (auto& v : values) {
            // Most rounds use values of at most k + 3 bits, which give short unary parts. Every
            // fifth round goes up to k + 11 bits, so that codes outgrow a word.
            const uint32_t magnitude_bits = uint32_t(random()) % (round % 5 == 4 ? k + 12 : k + 4);
            v = int32_t(uint32_t(random()) >> (31 - std::min<uint32_t>(magnitude_bits, 31)));
            // Negation comes before the extremes are put in, because negating INT32_MIN would
            // overflow.
            if (uint32_t(random()) & 1) v = -v;
            // Extremes make codes of thousands of bits when k is large enough to keep them finite.
            if (k >= 20 && uint32_t(random()) % 200 == 0) v = uint32_t(random()) & 1 ? INT32_MIN : INT32_MAX;
        }
        // The detected writer (the Haswell build where the processor has it) and the plain
        // table's, each against the reference.
        for (const bool forced_plain : {false, true}) {
            KernelTables tables(forced_plain);
            Bench fast, plain;
            // The run starts at a random place in the staging buffer and in a word.
            const uint32_t lead_bytes = uint32_t(random()) % 256;
            const uint32_t lead = uint32_t(random()) % 32;
            for (Bench* b : {&fast, &plain}) {
                // Both encoders get the same lead, so their staging buffers and partial words are
                // in the same state when the run starts.
                for (uint32_t i = 0; i < lead_bytes; ++i) put_byte(&b->encoder, 0);
                put_bits(&b->encoder, 0, lead);
            }
            write_rice_run(&fast.encoder, values.data(), uint32_t(values.size()), k);
            write_rice_run_reference(&plain.encoder, values.data(), uint32_t(values.size()), k);
            // A few more bits after the run show that the writer state left behind is usable, not
            // just the bytes already put out.
            put_bits(&fast.encoder, 0x2A, 7);
            put_bits(&plain.encoder, 0x2A, 7);
            // The two writers may keep different numbers of whole bytes waiting in the pending
            // bits, so only the total of written and waiting bytes is comparable.
            EXPECT_EQ(fast.encoder.writer.bytes_written + fast.encoder.writer.pending / 8,
                      plain.encoder.writer.bytes_written + plain.encoder.writer.pending / 8)
                << "plain " << forced_plain;
            EXPECT_TRUE(fast.flush() == plain.flush()) << "plain " << forced_plain;
        }
    }
}

TEST(Rice, PartitionOrderTiesGoToTheFinerOrder) {
    // 32 residuals, partition sums 0 and 31 for the halves (31 for the whole).
    // Order 1: 16 bits (k = 0) + 43 bits (k = 1: 32 + 15 - 4) + two 4-bit parameters = 67.
    // Order 0: 63 bits (k = 0: 32 + 31) + one 4-bit parameter = 67. The tie goes to order 1,
    // and 6 bits of method and order make 73. With sums 0 and 0 order 0 wins: 32 + 4 + 6 = 42
    // against 16 + 16 + 8.
    const struct {
        uint64_t first, second;
        uint64_t bits;
        uint32_t order;
    } cases[] = {{0, 31, 73, 1}, {0, 0, 42, 0}};
    for (const auto& c : cases) {
        Bench bench;
        SubframePlan plan{};
        plan.max_partition_order = 1;
        // The two halves of order 1 come first and the whole of order 0 follows them. The third
        // entry must be the sum of the other two, as it describes the same residuals.
        bench.sums[0] = c.first;
        bench.sums[1] = c.second;
        bench.sums[2] = c.first + c.second;
        EXPECT_EQ(choose_partition_order(&bench.encoder, 32, &plan), c.bits) << c.second;
        EXPECT_EQ(plan.partition_order, c.order) << c.second;
        EXPECT_EQ(plan.coding_method, 0);
    }
}

// An average of 2^16 calls for a parameter near 16, which doesn't fit 4 bits, so method 1 with its
// 5-bit parameters is needed. At 16 bits per sample the limit of 14 holds the parameter down, and
// method 0 remains.
TEST(Rice, WideParametersUseCodingMethod1) {
    Bench bench(24, 1);
    SubframePlan plan{};
    plan.max_partition_order = 0;
    bench.sums[0] = uint64_t(1) << 26;  // 1024 values averaging 2^16
    choose_partition_order(&bench.encoder, 1024, &plan);
    EXPECT_EQ(plan.coding_method, 1);
    Bench narrow(16, 1);
    narrow.sums[0] = uint64_t(1) << 26;
    // The plan still carries method 1 from the choice above, so this also shows that the field is
    // rewritten when the narrow method is enough.
    choose_partition_order(&narrow.encoder, 1024, &plan);
    EXPECT_EQ(plan.coding_method, 0);
}

TEST(FixedPrediction, WideResidualsThatDoNotFitAreNotOffered) {
    Bench bench(32, 1);
    std::vector<int32_t> samples(64);
    // Neighbours differ by 2^32 - 1, so order 1 already exceeds 32 bits, and order 2 reaches
    // nearly 2^33. The samples themselves fit, which leaves order 0.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? INT32_MIN : INT32_MAX;
    const SampleBlock block{nullptr, samples.data(), 1};
    ChannelStats stats;
    compute_channel_stats(&bench.encoder, &block, 0, 64, &stats);
    EXPECT_GE(stats.abs_or[2], uint64_t(1) << 31);
    const FixedEstimate e = estimate_fixed(&bench.encoder, &stats, 64, 0, 32);
    EXPECT_LT(e.order, 1);  // only order 0 fits
}

TEST(FixedPrediction, ChannelStatistics) {
    Bench bench(16, 2);
    // Interleaved pairs: left is 8, 16, -8, 0, 24 and right is 8, 24, 8, -16, 8, so the side, left
    // minus right, is 0, -8, -16, 16, 16.
    const int32_t samples[] = {8, 8, 16, 24, -8, 8, 0, -16, 24, 8};
    const SampleBlock block{nullptr, samples, 2};
    ChannelStats left, side;
    compute_channel_stats(&bench.encoder, &block, 0, 5, &left);
    EXPECT_EQ(left.first_sample, 8);
    // The lowest set bit of all samples ORed together gives the number of wasted bits, 3 here.
    EXPECT_EQ(__builtin_ctz(left.sample_or), 3);
    EXPECT_EQ(left.abs_sum[0], 8u + 16 + 8 + 0 + 24);
    // The first differences 8, -24, 8 and 24 start at the second sample, so there is one term
    // fewer than in the order 0 sum.
    EXPECT_EQ(left.abs_sum[1], 8u + 24 + 8 + 24);
    compute_channel_stats(&bench.encoder, &block, CHANNEL_SIDE, 5, &side);
    EXPECT_EQ(side.first_sample, 0);
    EXPECT_EQ(side.abs_sum[0], 0u + 8 + 16 + 16 + 16);
}

// 16-bit stereo blocks take their own extraction into the statistics: every channel
// (left, right, mid, side) must give what the same block held as 32-bit values gives,
// over lengths that end inside a run and extremes that test the mid and side rounding.
TEST(FixedPrediction, SixteenBitStatisticsEqualThirtyTwoBit) {
    Bench bench(16, 2);
    std::minstd_rand random(11);
    const uint32_t n = 1000;
    std::vector<int16_t> narrow(2 * n);
    std::vector<int32_t> wide(2 * n);
    for (uint32_t i = 0; i < 2 * n; ++i) {
        // The pattern of three runs across pairs of two, giving (-32768, 32767), (-1, -32768) and
        // (32767, -1) in turn. The first has a side of -65535, which needs 17 bits, and a sum of
        // -1, whose half must round down to -1 rather than to 0.
        narrow[i] = i < 40 ? int16_t(i % 3 == 0   ? -32768
                                     : i % 3 == 1 ? 32767
                                                  : -1)
                           : int16_t(int(12000 * std::sin(i * 0.01)) + int(uint32_t(random()) % 2001) - 1000);
        wide[i] = narrow[i];
    }
    const SampleBlock block16{narrow.data(), nullptr, 2};
    const SampleBlock block32{nullptr, wide.data(), 2};
    for (const uint32_t length : {1u, 3u, 256u, 300u, n}) {
        for (const int channel : {0, 1, CHANNEL_MID, CHANNEL_SIDE}) {
            ChannelStats a, b;
            compute_channel_stats(&bench.encoder, &block16, channel, length, &a);
            compute_channel_stats(&bench.encoder, &block32, channel, length, &b);
            // Comparing the whole structure covers every order's figures at once, and a field
            // added later is included without a change here.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "channel " << channel << ", length " << length;
        }
    }
}

// With an MD5 queued, the statistics pass runs its steps beside the sums (32-bit sums up
// to 17 bits, 64-bit ones kept in 32-bit lanes up to 26): the statistics must be those
// of the pass without it, for both kernel tables, at widths whose residuals come nearest
// the lanes' limits, and the MD5 must come out as that of the bytes.
TEST(FixedPrediction, StatisticsBesideTheMd5Agree) {
    std::minstd_rand random(5);
    const uint32_t n = 1000;  // four runs, the last one short
    // The length is no multiple of 64, so the last MD5 block is partial and has to be completed by
    // md5_final.
    std::vector<uint8_t> bytes(64 * 37 + 5);
    for (auto& b : bytes) b = uint8_t(random());
    uint8_t expected[16];
    Md5Context direct;
    md5_init(&direct);
    md5_update(&direct, bytes.data(), bytes.size());
    md5_final(&direct, expected);
    // 17 is the last width with 32-bit sums and 26 the last that keeps 64-bit sums in 32-bit
    // lanes; the other widths lie at or between these limits.
    for (const uint32_t bits : {16u, 17u, 20u, 24u, 25u, 26u}) {
        // Alternating extremes give every order's largest residual; noise the rest.
        const int32_t top = int32_t((uint32_t(1) << (bits - 1)) - 1), bottom = -top - 1;
        std::vector<int32_t> samples(2 * n);
        for (uint32_t i = 0; i < 2 * n; ++i) {
            // Both channels of a frame take the same value here, and it flips from frame to frame.
            // Alternating signs add up under differencing: at order 4 the weights 1, 4, 6, 4, 1
            // give 16 times the sample, about 2^29 at 26 bits.
            samples[i] =
                i < 1200 ? ((i / 2) % 2 == 0 ? bottom : top) : int32_t(uint32_t(random()) >> (33 - bits)) - (top >> 1);
        }
        const SampleBlock block{nullptr, samples.data(), 2};
        for (const bool forced_plain : {false, true}) {
            KernelTables tables(forced_plain);
            for (const int channel : {0, CHANNEL_SIDE}) {
                // The first bench has nothing queued and gives the reference statistics; the
                // second gets the MD5 work.
                Bench plain(bits, 2), hashing(bits, 2);
                ChannelStats a, b;
                compute_channel_stats(&plain.encoder, &block, channel, n, &a);
                Encoder& e = hashing.encoder;
                md5_init(&e.md5_context);
                // Queued before the statistics pass, so that the pass has MD5 steps to run beside
                // its sums.
                md5_queue_bytes(&e.md5_queue, &e.md5_context, bytes.data(), bytes.size());
                compute_channel_stats(&e, &block, channel, n, &b);
                // The pass may end with queued bytes left over. They have to be hashed before
                // md5_final closes the digest, or it would miss them.
                md5_queue_flush(&e.md5_queue, &e.md5_context);
                uint8_t digest[16];
                md5_final(&e.md5_context, digest);
                const std::string where = std::to_string(bits) + " bits, channel " + std::to_string(channel) +
                                          (forced_plain ? ", plain" : "");
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << where;
                EXPECT_EQ(std::memcmp(digest, expected, 16), 0) << where;
            }
        }
    }
}

// Residuals of LPC plans: every arithmetic gives the exact value, whole-block and run by run.
TEST(Residual, LpcArithmeticsAgree) {
    std::minstd_rand random(3);
    const uint32_t n = 1000;
    std::vector<int32_t> samples(n);
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = int32_t(20000 * std::sin(i * 0.05)) + int32_t(uint32_t(random()) % 200) - 100;
    const SampleBlock block{nullptr, samples.data(), 1};
    for (uint32_t order = 1; order <= 32; ++order) {
        SubframePlan plan{};
        plan.kind = SUBFRAME_LPC;
        plan.order = uint8_t(order);
        plan.sample_bits = 16;
        plan.shift = uint8_t(order % 16);
        // Coefficients of at most 32 in size, 32 of them, times samples of about 20100 stay near
        // 20.6 million, so even the 32-bit arithmetic can't overflow and all three must agree.
        for (uint32_t j = 0; j < order; ++j) plan.coefficients[j] = int16_t(int(uint32_t(random()) % 64) - 32);
        plan.max_partition_order = 0;
        std::vector<int32_t> expected(n);
        // The first order samples are warm-up and have no residual, so the comparisons below start
        // at order as well.
        for (uint32_t t = order; t < n; ++t) {
            int64_t sum = 0;
            for (uint32_t j = 0; j < order; ++j) sum += int64_t(plan.coefficients[j]) * samples[t - 1 - j];
            // The shift rounds towards minus infinity, so -1 >> 1 stays -1. A division would round
            // towards zero and give other residuals.
            expected[t] = int32_t(samples[t] - (sum >> plan.shift));
        }
        // Indexed by arithmetic, then 0 for the whole-block buffer and 1 for run by run.
        uint64_t costs[3][2];
        for (const PlanArithmetic arithmetic : {ARITHMETIC_32, ARITHMETIC_64_BOUNDED, ARITHMETIC_64_CHECKED}) {
            // A capacity of 0 leaves no room for a whole block and forces the work run by run. The
            // residual buffer is then not a result to compare; the sums and costs still are.
            for (const uint32_t capacity : {n, 0u}) {
                Bench bench(16, 1);
                bench.encoder.areas.residual_capacity = capacity;
                plan.arithmetic = arithmetic;
                ASSERT_EQ(process_residual(&bench.encoder, &block, n, &plan, RESIDUAL_COMPUTE), 0);
                if (capacity != 0) {
                    EXPECT_TRUE(std::equal(expected.begin() + order, expected.end(), bench.residual.begin() + order))
                        << "order " << order << ", arithmetic " << int(arithmetic);
                }
                uint64_t sum = 0;
                // Rice coding folds signs into the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3. The
                // partition sums are taken over these folded values, and with partition order 0 a
                // single sum covers the block.
                for (uint32_t t = order; t < n; ++t) sum += (uint32_t(expected[t]) << 1) ^ uint32_t(expected[t] >> 31);
                EXPECT_EQ(bench.sums[0], sum);
                // The cost pass needs the partition order and parameters, so the choice, which
                // reads the sums just computed, has to come before it.
                choose_partition_order(&bench.encoder, n, &plan);
                process_residual(&bench.encoder, &block, n, &plan, RESIDUAL_COST, &costs[arithmetic][capacity ? 0 : 1]);
            }
        }
        EXPECT_EQ(costs[0][0], costs[1][1]);
        EXPECT_EQ(costs[0][0], costs[2][0]);
    }
}

TEST(Residual, OverflowMakesThePlanUnusable) {
    Bench bench(32, 1);
    std::vector<int32_t> samples(300);
    // First differences are 2^31 - 1 in size and just fit 32 bits. Second differences reach 2^32 -
    // 2 and don't, so orders 2 and 3 must fail while order 1 passes.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? -(1 << 30) : (1 << 30) - 1;
    const SampleBlock block{nullptr, samples.data(), 1};
    SubframePlan plan{};
    plan.kind = SUBFRAME_FIXED;
    plan.order = 2;
    plan.arithmetic = ARITHMETIC_64_CHECKED;
    EXPECT_NE(process_residual(&bench.encoder, &block, 300, &plan, RESIDUAL_COMPUTE), 0);
    // A failed computation leaves both cache tags at 0, so a partly filled buffer can't be taken
    // for the residual of some plan later.
    EXPECT_EQ(bench.encoder.cache.current_tag, 0u);
    EXPECT_EQ(bench.encoder.cache.buffer_tag, 0u);
    plan.order = 3;
    EXPECT_NE(process_residual(&bench.encoder, &block, 300, &plan, RESIDUAL_COMPUTE), 0);
    plan.order = 1;
    EXPECT_EQ(process_residual(&bench.encoder, &block, 300, &plan, RESIDUAL_COMPUTE), 0);
    // On success the plan and the cache carry the same tag, by which a later pass can tell that
    // the residual at hand belongs to this plan.
    EXPECT_EQ(bench.encoder.cache.current_tag, plan.residual_tag);
}

TEST(ExtractChannel, MidAndSideOfExtremes) {
    const int32_t samples[] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, -3, 4, (1 << 30) - 1, -(1 << 30)};
    const SampleBlock block{nullptr, samples, 2};
    int32_t mid[4], side[4];
    // The sum of two INT32_MAX doesn't fit 32 bits, so the mid has to be formed in wider
    // arithmetic before it is halved.
    extract_channel(&block, CHANNEL_MID, 0, 4, 0, mid);
    EXPECT_EQ(mid[0], INT32_MAX);
    EXPECT_EQ(mid[1], INT32_MIN);
    EXPECT_EQ(mid[2], 0);   // floor(1 / 2)
    EXPECT_EQ(mid[3], -1);  // floor(-1 / 2)
    // The arguments after the channel are start, count and shift: the last two frames, shifted
    // right by one as for a wasted bit.
    extract_channel(&block, CHANNEL_SIDE, 2, 2, 1, side);
    EXPECT_EQ(side[0], -4);             // floor(-7 / 2)
    EXPECT_EQ(side[1], (1 << 30) - 1);  // the widest side of 31-bit input
    const int16_t narrow[] = {-3, 4, 100, -100};
    const SampleBlock block16{narrow, nullptr, 2};
    int16_t mid16[2];
    extract_channel16(&block16, CHANNEL_MID, 0, 2, 0, mid16);
    EXPECT_EQ(mid16[0], 0);
    EXPECT_EQ(mid16[1], 0);
}

// The stereo kernels of both tables read every channel kind as extract_channel does, from
// 16-bit and 32-bit blocks, at any start, length and shift, extremes included, and the
// 16-bit copies keep the low half of the same values.
TEST(ExtractChannel, StereoKernelsAgree) {
    std::minstd_rand random(5);
    constexpr uint32_t FRAMES = 300;
    std::vector<int16_t> narrow(2 * FRAMES);
    std::vector<int32_t> wide(2 * FRAMES);
    for (size_t i = 0; i < narrow.size(); ++i) {
        // A period of 7 over interleaved pairs puts the extremes now on the left and now on the
        // right channel, at changing places within a vector.
        const bool extreme = i % 7 < 2;
        narrow[i] = extreme ? int16_t(i % 2 ? -32768 : 32767) : int16_t(random());
        // 32-bit containers: 24-bit audio, and the extremes of 31-bit input for the side.
        wide[i] = extreme ? (i % 2 ? -(1 << 30) : (1 << 30) - 1) : int32_t(random() % (1 << 24)) - (1 << 23);
    }
    const SampleBlock blocks[] = {{narrow.data(), nullptr, 2}, {nullptr, wide.data(), 2}};
    for (const bool plain : {false, true}) {
        KernelTables tables(plain);
        for (const SampleBlock& block : blocks) {
            for (const int channel : {0, 1, CHANNEL_MID, CHANNEL_SIDE}) {
                for (const uint32_t count : {1u, 7u, 8u, 9u, 256u, 299u}) {
                    // Each read ends at the block's last frame, so short counts start late in the
                    // block and the start varies with the count.
                    const uint32_t start = FRAMES - count;
                    const uint32_t shift = count % 5;
                    // One element more than asked for, preset to 7: a kernel that writes past
                    // count changes it and the comparison fails.
                    std::vector<int32_t> expected(count + 1, 7), got(count + 1, 7);
                    extract_channel(&block, channel, start, count, shift, expected.data());
                    run_extract(&block, channel, start, count, shift, got.data());
                    EXPECT_EQ(got, expected) << "plain " << plain << " 16-bit " << (block.samples16 != nullptr)
                                             << " channel " << channel << " count " << count;
                    // The 16-bit copies keep the low 16 bits of the same values.
                    std::vector<int16_t> narrow_expected(count + 1, 7), narrow_got(count + 1, 7);
                    // The loop stops at count and leaves the extra 7 in place, so the 16-bit copy
                    // is checked for writing too far as well.
                    for (uint32_t i = 0; i < count; ++i) narrow_expected[i] = int16_t(expected[i]);
                    extract_channel16(&block, channel, start, count, shift, narrow_got.data());
                    EXPECT_EQ(narrow_got, narrow_expected)
                        << "plain " << plain << " 16-bit " << (block.samples16 != nullptr) << " channel " << channel;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The narrow copies of the LPC evaluation (16-bit, split, 32-bit) give the residual of
// the general computation, and are made once per block and channel.
TEST(Residual, NarrowCopiesAgree) {
    std::minstd_rand random(9);
    const uint32_t n = 777;
    for (const uint32_t bits : {16u, 24u}) {
        std::vector<int32_t> samples(2 * n);
        // The factor 0.9 leaves room for the added noise: at 16 bits the peak is about 29490 + 31,
        // below 32767.
        const double amplitude = double((1 << (bits - 1)) - 1) * 0.9;
        for (uint32_t i = 0; i < 2 * n; ++i) {
            samples[i] = int32_t(amplitude * std::sin(i * 0.013)) + int32_t(uint32_t(random()) % 64) - 32;
            // Clearing the low three bits keeps the values exact under the shift by wasted_bits;
            // on negative values it rounds down.
            samples[i] &= ~7;  // 3 wasted bits
        }
        const SampleBlock block{nullptr, samples.data(), 2};
        for (const SamplePath path : {SAMPLE_PATH_GENERAL, SAMPLE_PATH_16BIT, SAMPLE_PATH_SPLIT}) {
            // The 16-bit path is tried with 16-bit input and the other two paths with 24-bit
            // input.
            if (path == SAMPLE_PATH_16BIT && bits > 16) continue;
            if (path != SAMPLE_PATH_16BIT && bits <= 16) continue;
            for (const uint32_t order : {1u, 7u, 32u}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, path " << int(path) << ", order " << order);
                SubframePlan plan{};
                plan.kind = SUBFRAME_LPC;
                plan.channel = 1;
                plan.order = uint8_t(order);
                plan.wasted_bits = 3;
                plan.sample_bits = uint8_t(bits - 3);
                plan.shift = 9;
                plan.arithmetic = path == SAMPLE_PATH_SPLIT   ? ARITHMETIC_64_BOUNDED
                                  : path == SAMPLE_PATH_16BIT ? ARITHMETIC_32
                                                              : ARITHMETIC_64_CHECKED;
                plan.sample_path = path;
                for (uint32_t j = 0; j < order; ++j) plan.coefficients[j] = int16_t(int(uint32_t(random()) % 64) - 32);
                Bench general(bits, 2), narrow(bits, 2);
                std::vector<int32_t> copy(n);
                // Just one of the two benches gets an area for the copy, so the other has to
                // compute in the general way and serves as the reference.
                narrow.encoder.areas.narrow_copy = copy.data();
                for (Bench* b : {&general, &narrow}) {
                    ASSERT_EQ(process_residual(&b->encoder, &block, n, &plan, RESIDUAL_COMPUTE), 0);
                }
                EXPECT_TRUE(std::equal(general.residual.begin() + order, general.residual.begin() + n,
                                       narrow.residual.begin() + order));
                EXPECT_EQ(general.sums[0], narrow.sums[0]);
                // A second evaluation reuses the copy.
                EXPECT_EQ(narrow.encoder.cache.narrow_key_length, n);
                if (path == SAMPLE_PATH_GENERAL) {
                    // Damages the last sample of the copy. No later sample is predicted from it,
                    // so exactly one residual changes and the sum can't cancel out.
                    copy[n - 1] ^= 0x5555;
                } else {
                    // These two paths keep 16-bit elements in the same area, so the last sample
                    // lies at another address than in the 32-bit copy.
                    reinterpret_cast<int16_t*>(copy.data())[n - 1] ^= 0x55;
                }
                // Without a tag the finished residual can't be recognised as this plan's, so it is
                // computed again, from the copy if that is still in use.
                plan.residual_tag = 0;
                ASSERT_EQ(process_residual(&narrow.encoder, &block, n, &plan, RESIDUAL_COMPUTE), 0);
                // Different sums prove that the damaged copy was read. Had the samples been
                // extracted afresh, the damage would be gone and the sums equal.
                EXPECT_NE(general.sums[0], narrow.sums[0]);
            }
        }
    }
}

}  // namespace
