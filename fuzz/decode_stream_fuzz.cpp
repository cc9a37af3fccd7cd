// Fuzz target: the frame decoder over arbitrary frame bytes. The input's first bytes choose
// the STREAMINFO values, the check flags, how many bytes each read hands out, the residual
// path and an optional seek; the rest is the stream after the metadata. Decoding must end,
// stay in bounds and never deliver more samples per call than a block holds.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "fuzz_input.h"

namespace {

struct Source {
    const uint8_t* bytes;
    size_t size;
    size_t position;
    size_t chunk;  // bytes per read at most
};

size_t source_read(void* user, uint8_t* destination, size_t maximum) {
    Source* s = static_cast<Source*>(user);
    size_t count = s->size - s->position;
    if (count > maximum) count = maximum;
    if (count > s->chunk) count = s->chunk;
    std::memcpy(destination, s->bytes + s->position, count);
    s->position += count;
    return count;
}

int source_seek(void* user, uint64_t offset) {
    Source* s = static_cast<Source*>(user);
    if (offset > s->size) return 1;
    s->position = size_t(offset);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    auto decoder = std::make_unique<Decoder>();
    Decoder* d = decoder.get();
    std::memset(static_cast<void*>(d), 0, sizeof(Decoder));
    static const uint16_t BLOCK_SIZES[] = {16, 17, 192, 576, 1152, 4096, 4608, 16384, 65535};
    d->info.channels = uint8_t(take_range(&in, 1, 8));
    d->info.bits_per_sample = uint8_t(take_range(&in, 4, 32));
    d->info.max_block_size = BLOCK_SIZES[take_range(&in, 0, 8)];
    d->info.min_block_size = 16;
    d->info.sample_rate = 44100;
    d->info.total_samples = take_flag(&in) ? take_range(&in, 0, 1u << 20) : 0;
    if (take_flag(&in)) d->info.md5[0] = 1;
    d->check_flags = take_range(&in, 0, 3);
    const size_t chunk = take_flag(&in) ? take_range(&in, 1, 16) : DECODER_BUFFER_BYTES;
    d->reference_path = take_flag(&in);
    const bool seek = take_flag(&in);
    const uint64_t target = take_range(&in, 0, 1u << 18);

    Source source{in.data, in.size, 0, chunk};
    d->read = source_read;
    d->seek = source_seek;
    d->user = &source;
    d->stream_length = in.size;
    d->cur = d->end = d->buffer;
    std::vector<uint64_t> area(decoder_sample_area_bytes(&d->info) / 8 + 1);
    if (decoder_set_sample_area(d, area.data(), area.size() * 8) != 0) std::abort();
    if (seek) decoder_seek(d, target);
    // Every call consumes input or ends the stream, so the calls are bounded by the input's
    // length; the limit only turns a hang into a crash the fuzzer reports.
    for (size_t call = 0; call <= in.size + 16; ++call) {
        const int32_t n = decoder_read_frame(d);
        if (n == 0) return 0;
        if (n > int32_t(d->info.max_block_size)) std::abort();
        for (int32_t s = 0; s < n; s += 97) {
            for (uint32_t c = 0; c < d->info.channels; ++c) {
                volatile int32_t sample = d->output[c][s];
                (void)sample;
            }
        }
    }
    std::abort();
}
