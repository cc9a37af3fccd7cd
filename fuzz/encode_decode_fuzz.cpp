// Fuzz target: encode, then decode. The input's first bytes choose the format (channels,
// bits, sample rate), the level, the block size, the intake layout and whether the
// samples are smoothed into a signal the predictors get a grip on; the rest are the
// samples, every value of the format's range possible, the extremes included. The
// encoder must accept them all, and the decoder must give back exactly the same samples
// with every frame CRC and the MD5 confirmed.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "fuzz_input.h"
#include "stream/stream_encoder.h"

namespace {

int append_bytes(void* user, const uint8_t* bytes, size_t count) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), count);
    return 0;
}

struct Source {
    const std::string* bytes;
    size_t position;
};

size_t source_read(void* user, uint8_t* destination, size_t maximum) {
    Source* s = static_cast<Source*>(user);
    size_t count = s->bytes->size() - s->position;
    if (count > maximum) count = maximum;
    std::memcpy(destination, s->bytes->data() + s->position, count);
    s->position += count;
    return count;
}

// The samples as interleaved values of `bits` bits, sign-extended. Smoothing sums the
// values (wrapping into the range), which turns noise into a wandering signal.
std::vector<int32_t> take_samples(FuzzInput* in, uint32_t channels, uint32_t bits, bool smooth, size_t limit) {
    const uint32_t bytes_per_sample = (bits + 7) / 8;
    const size_t frames = std::min(in->size / (bytes_per_sample * channels), limit);
    std::vector<int32_t> samples(frames * channels);
    std::vector<uint32_t> level(channels, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t raw = 0;
        for (uint32_t b = 0; b < bytes_per_sample; ++b) raw = raw << 8 | take_byte(in);
        if (smooth) {
            uint32_t& sum = level[i % channels];
            sum += uint32_t(int32_t(raw << (32 - bits)) >> (32 - bits) >> (bits > 8 ? bits / 2 : 0));
            raw = sum;
        }
        samples[i] = int32_t(raw << (32 - bits)) >> (32 - bits);
    }
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    static const uint32_t BLOCK_SIZES[] = {0, 16, 17, 192, 1152, 4095, 4608};
    static const uint32_t RATES[] = {44100, 1, 8000, 22050, 48000, 96000, 192000, 655350, 1048575};
    EncoderConfig config{};
    config.channels = take_range(&in, 1, 8);
    config.bits_per_sample = take_range(&in, 4, 32);
    config.sample_rate = RATES[take_range(&in, 0, 8)];
    config.level = take_range(&in, 0, 10);
    config.block_size = BLOCK_SIZES[take_range(&in, 0, 6)];
    config.flags = take_flag(&in) ? ENCODER_LOW_MEMORY : 0;
    const bool frame_at_a_time = take_flag(&in);
    const bool smooth = take_flag(&in);
    const std::vector<int32_t> samples = take_samples(&in, config.channels, config.bits_per_sample, smooth, 20000);
    const size_t frames = samples.size() / config.channels;
    config.total_samples = frames;

    // Encode.
    EncoderPlan plan;
    if (encoder_plan(&config, &plan) != 0) std::abort();
    std::vector<uint64_t> memory(encoder_plan_total(&plan) / 8 + 1);
    auto encoder = std::make_unique<Encoder>();
    std::string stream;
    if (encoder_init(encoder.get(), &config, memory.data(), memory.size() * 8, append_bytes, &stream) != 0) {
        std::abort();
    }
    if (frame_at_a_time) {
        for (size_t i = 0; i < frames; ++i) {
            if (encoder_write_int32(encoder.get(), samples.data() + i * config.channels, 1) != 1) std::abort();
        }
    } else if (frames > 0 && encoder_write_int32(encoder.get(), samples.data(), frames) != int32_t(frames)) {
        std::abort();
    }
    if (encoder_finish(encoder.get()) != 0) std::abort();
    uint8_t streaminfo[34];
    encoder_streaminfo(encoder.get(), streaminfo);

    // Decode the frames with the STREAMINFO the encoder wrote.
    auto decoder = std::make_unique<Decoder>();
    Decoder* d = decoder.get();
    std::memset(static_cast<void*>(d), 0, sizeof(Decoder));
    d->info.channels = uint8_t(config.channels);
    d->info.bits_per_sample = uint8_t(config.bits_per_sample);
    d->info.sample_rate = config.sample_rate;
    d->info.min_block_size = uint16_t(streaminfo[0] << 8 | streaminfo[1]);
    d->info.max_block_size = uint16_t(streaminfo[2] << 8 | streaminfo[3]);
    d->info.total_samples = frames;
    std::memcpy(d->info.md5, streaminfo + 18, 16);
    d->check_flags = CHECK_CRC | CHECK_MD5;
    Source source{&stream, 0};
    d->read = source_read;
    d->user = &source;
    d->stream_length = stream.size();
    d->cur = d->end = d->buffer;
    std::vector<uint64_t> area(decoder_sample_area_bytes(&d->info) / 8 + 1);
    if (decoder_set_sample_area(d, area.data(), area.size() * 8) != 0) std::abort();
    size_t decoded = 0;
    for (;;) {
        const int32_t n = decoder_read_frame(d);
        if (n == 0) break;
        if (n < 0 || decoded + size_t(n) > frames) std::abort();
        for (int32_t s = 0; s < n; ++s) {
            for (uint32_t c = 0; c < config.channels; ++c) {
                if (d->output[c][s] != samples[(decoded + size_t(s)) * config.channels + c]) std::abort();
            }
        }
        decoded += size_t(n);
    }
    if (decoded != frames) std::abort();
    return 0;
}
