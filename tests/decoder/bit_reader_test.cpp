// The bit reader: field reads over any chunking of the input, the end of the input, and
// the Rice window path against the field-by-field path.
#include "decoder/bit_reader.h"

#include <random>
#include <vector>

#include "decoder_fixture.h"
#include "support/support.h"

namespace {

// A decoder reading raw bytes (no stream marker), `chunk` bytes per read at most.
struct RawReader {
    MemoryInput input;
    std::unique_ptr<Decoder> d = std::make_unique<Decoder>();
    RawReader(const std::string& bytes, size_t chunk) {
        std::memset(static_cast<void*>(d.get()), 0, sizeof(Decoder));
        input.bytes = bytes;
        input.chunk = chunk;
        d->read = memory_read;
        d->user = &input;
        d->cur = d->end = d->buffer;
    }
};

TEST(BitReader, EmptyInputSuppliesCountedZeroBytes) {
    RawReader r("", 0);
    refill(r.d.get());
    EXPECT_EQ(r.d->overrun, 8u);
    EXPECT_FALSE(ran_past_end(r.d.get()));
    EXPECT_EQ(read_bits(r.d.get(), 8), 0u);
    EXPECT_TRUE(ran_past_end(r.d.get()));
    // The callback is not asked again once it has reported the end.
    const size_t reads = r.input.reads;
    for (int i = 0; i < 10; ++i) read_bits(r.d.get(), 32);
    EXPECT_EQ(r.input.reads, reads);
}

TEST(BitReader, ReadUnaryStopsInALongRunOfZerosPastTheEnd) {
    RawReader r(std::string(100, '\0'), 0);
    const uint32_t zeros = read_unary(r.d.get());
    EXPECT_GE(zeros, 800u);
    EXPECT_TRUE(ran_past_end(r.d.get()));
    EXPECT_GT(r.d->overrun, UNARY_OVERRUN_LIMIT);
    EXPECT_LE(r.d->overrun, UNARY_OVERRUN_LIMIT + 8);
}

TEST(BitReader, FailureReportedAsAHugeSizeIsTheEnd) {
    RawReader r("\xAB", 0);
    r.d->read = [](void*, uint8_t*, size_t) { return size_t(-1); };
    EXPECT_EQ(read_bits(r.d.get(), 8), 0u);
    EXPECT_TRUE(ran_past_end(r.d.get()));
}

// One field of a random sequence, written and then read back.
struct Field {
    enum Kind { BITS, SIGNED, UNARY, RICE, ALIGN } kind;
    uint32_t width;  // bits, or the Rice parameter
    std::vector<int64_t> values;
};

TEST(BitReader, FieldsReadBackOverAnyChunking) {
    const uint32_t seed = 4242;
    std::mt19937 engine(seed);
    auto random = [&engine] { return uint32_t(engine()); };
    std::vector<Field> fields;
    BitSink sink;
    for (int i = 0; i < 3000; ++i) {
        Field f{Field::Kind(random() % 5), 0, {}};
        switch (f.kind) {
            case Field::BITS:
                f.width = random() % 33;
                f.values.push_back(int64_t(f.width == 0 ? 0 : random() >> (32 - f.width)));
                sink.put(uint64_t(f.values[0]), f.width);
                break;
            case Field::SIGNED: {
                f.width = 1 + random() % 64;
                const uint64_t raw = uint64_t(random()) << 32 | random();
                f.values.push_back(int64_t(raw << (64 - f.width)) >> (64 - f.width));
                sink.put_signed(f.values[0], f.width);
                break;
            }
            case Field::UNARY:
                f.values.push_back(random() % 4 == 0 ? random() % 300 : random() % 8);
                sink.put_unary(uint32_t(f.values[0]));
                break;
            case Field::RICE: {
                f.width = random() % 31;
                const uint32_t count = 1 + random() % 20;
                for (uint32_t j = 0; j < count; ++j) {
                    // Mostly values that suit k, some with long quotients.
                    const int64_t scale = int64_t(1) << std::min<uint32_t>(f.width + (random() % 5 == 0 ? 6 : 1), 30);
                    const int64_t v = int64_t(random() % uint64_t(scale)) - scale / 2;
                    f.values.push_back(v);
                    sink.put_rice(int32_t(v), f.width);
                }
                break;
            }
            case Field::ALIGN:
                sink.align();
                break;
        }
        fields.push_back(f);
    }
    sink.align();
    const std::string bytes = sink.str();
    for (const size_t chunk : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(9), size_t(4095)}) {
        for (const bool plain : {false, true}) {
            RawReader r(bytes, chunk);
            Decoder* d = r.d.get();
            for (size_t i = 0; i < fields.size(); ++i) {
                const Field& f = fields[i];
                std::vector<int64_t> got;
                switch (f.kind) {
                    case Field::BITS:
                        got.push_back(read_bits(d, f.width));
                        break;
                    case Field::SIGNED:
                        got.push_back(read_signed(d, f.width));
                        break;
                    case Field::UNARY:
                        got.push_back(read_unary(d));
                        break;
                    case Field::RICE: {
                        std::vector<int32_t> values(f.values.size());
                        if (plain) {
                            read_rice_block_plain(d, values.data(), uint32_t(values.size()), f.width);
                        } else {
                            read_rice_block(d, values.data(), uint32_t(values.size()), f.width);
                        }
                        got.assign(values.begin(), values.end());
                        break;
                    }
                    case Field::ALIGN:
                        align_to_byte(d);
                        break;
                }
                ASSERT_EQ(got, f.values) << "seed " << seed << " field " << i << " chunk " << chunk;
            }
            EXPECT_FALSE(ran_past_end(d));
        }
    }
}

TEST(BitReader, RiceParameterZeroAndAboveTheWindowLimit) {
    // k = 0 reads no low bits; k = 25..30 always go field by field; both give the values.
    for (const uint32_t k : {0u, 24u, 25u, 30u}) {
        BitSink sink;
        const std::vector<int32_t> values = {0, -1, 1, 5, -7, 100, -(1 << 20), (1 << 29) - 1, -(1 << 29)};
        std::vector<int32_t> wanted;
        for (const int32_t v : values) {
            if (k == 0 && (v > 1000 || v < -1000)) continue;
            wanted.push_back(v);
            sink.put_rice(v, k);
        }
        sink.put(0xFFFFFFFF, 32);
        RawReader r(sink.str(), 0);
        std::vector<int32_t> got(wanted.size());
        read_rice_block(r.d.get(), got.data(), uint32_t(got.size()), k);
        EXPECT_EQ(got, wanted) << "k " << k;
    }
}

}  // namespace
