// K-weighting, 400 ms blocks and the two gates of ITU-R BS.1770 (see loudness.h).
#include "loudness/loudness.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/cpu.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The analog prototypes behind BS.1770's 48 kHz coefficients. Stage 1 is a high shelf
//   H(s) = (Vh s^2 + Vb s / Q + 1) / (s^2 + s / Q + 1),  s normalised to 2 pi f0,
// with Vh = 10^(G / 20) the gain far above f0 and Vb = Vh^VB_EXPONENT the gain's
// geometric share at f0. Stage 2 is a second-order high-pass
//   H(s) = s^2 / (s^2 + s / Q + 1),
// scaled so that its gain far above f0 is the 48 kHz table's (numerator 1, -2, 1 there).
constexpr double SHELF_F0 = 1681.974450955533;  // Hz
constexpr double SHELF_GAIN_DB = 3.999843853973347;
constexpr double SHELF_Q = 0.7071752369554196;
constexpr double SHELF_VB_EXPONENT = 0.4996667741545416;
constexpr double HIGHPASS_F0 = 38.13547087602444;  // Hz
constexpr double HIGHPASS_Q = 0.5003270373238773;
constexpr double TABLE_RATE = 48000.0;  // the rate of BS.1770's coefficient table

constexpr double BLOCK_OFFSET_LUFS = -0.691;  // loudness = offset + 10 log10(energy)
constexpr double ABSOLUTE_GATE_LUFS = -70.0;
constexpr double RELATIVE_GATE_LU = -10.0;
constexpr uint32_t SEGMENTS_PER_SECOND = 10;  // blocks start every 100 ms
constexpr uint32_t SEGMENTS_PER_BLOCK = 4;    // and last 400 ms

// The bilinear transform's frequency scale for a prototype normalised to f0: the
// analog and digital responses agree exactly at fp, which is f0 itself whenever f0 lies
// below a quarter of the rate (every rate above 6.8 kHz for the shelf, above 153 Hz for
// the high-pass). Above that fp stays at a quarter of the rate, so that a corner at or
// beyond the Nyquist frequency still maps to a stable filter whose response follows
// the prototype's below the Nyquist frequency.
double warped_k(double f0, double rate) {
    const double fp = f0 < rate / 4 ? f0 : rate / 4;
    return f0 / fp * std::tan(PI * fp / rate);
}

double highpass_a0(double rate) {
    const double k = warped_k(HIGHPASS_F0, rate);
    return 1 + k / HIGHPASS_Q + k * k;
}

}  // namespace

KWeighting design_k_weighting(uint32_t sample_rate) {
    const double rate = double(sample_rate);
    KWeighting filter;
    // s = (1/K) (1 - z^-1) / (1 + z^-1); numerator and denominator multiplied by
    // K^2 (1 + z^-1)^2 and divided by the denominator's constant term a0.
    double k = warped_k(SHELF_F0, rate);
    const double vh = std::pow(10.0, SHELF_GAIN_DB / 20);
    const double vb = std::pow(vh, SHELF_VB_EXPONENT);
    double a0 = 1 + k / SHELF_Q + k * k;
    filter.shelf = Biquad{(vh + vb * k / SHELF_Q + k * k) / a0, 2 * (k * k - vh) / a0,
                          (vh - vb * k / SHELF_Q + k * k) / a0, 2 * (k * k - 1) / a0, (1 - k / SHELF_Q + k * k) / a0};
    k = warped_k(HIGHPASS_F0, rate);
    a0 = 1 + k / HIGHPASS_Q + k * k;
    const double gain = highpass_a0(TABLE_RATE) / a0;
    filter.highpass = Biquad{gain, -2 * gain, gain, 2 * (k * k - 1) / a0, (1 - k / HIGHPASS_Q + k * k) / a0};
    return filter;
}

double channel_weight(uint32_t channels, uint32_t channel) {
    // FLAC's default assignments (RFC 9639 section 9.1.3), which are WAVE's order:
    // 4 FL FR BL BR; 5 FL FR FC BL BR; 6 FL FR FC LFE BL BR; 7 FL FR FC LFE BC SL SR;
    // 8 FL FR FC LFE BL BR SL SR. Front channels weigh 1, the rest 1.41, LFE nothing.
    constexpr double SURROUND = 1.41;
    if (channels >= 6 && channel == 3) return 0.0;
    if (channels == 4) return channel >= 2 ? SURROUND : 1.0;
    if (channels >= 5) return channel >= 3 ? SURROUND : 1.0;
    return 1.0;
}

void loudness_meter_init(LoudnessMeter* meter, uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate) {
    std::memset(static_cast<void*>(meter), 0, sizeof *meter - sizeof meter->work);
    meter->channels = channels;
    meter->sample_rate = sample_rate;
    meter->scale = std::ldexp(1.0, -2 * int(bits_per_sample - 1));
    meter->filter = design_k_weighting(sample_rate);
    for (uint32_t c = 0; c < channels; ++c) meter->weights[c] = channel_weight(channels, c);
    meter->segment_end = sample_rate / SEGMENTS_PER_SECOND;
}

void loudness_meter_free(LoudnessMeter* meter) {
    delete[] meter->blocks.energies;
    meter->blocks = LoudnessBlocks{};
}

namespace {

void append_block(LoudnessMeter* meter, double energy) {
    LoudnessBlocks& blocks = meter->blocks;
    if (blocks.count == blocks.capacity) {
        const size_t capacity = blocks.capacity ? blocks.capacity * 2 : 1024;
        double* grown = new (std::nothrow) double[capacity];
        if (!grown) {
            meter->out_of_memory = true;
            return;
        }
        if (blocks.count) std::memcpy(grown, blocks.energies, blocks.count * sizeof(double));
        delete[] blocks.energies;
        blocks.energies = grown;
        blocks.capacity = capacity;
    }
    blocks.energies[blocks.count++] = energy;
}

// Closes the current 100 ms segment; with four segments in hand, one block is complete.
void end_segment(LoudnessMeter* meter) {
    double energy = 0;
    for (uint32_t c = 0; c < meter->channels; ++c) {
        energy += meter->weights[c] * meter->sums[c];
        meter->sums[c] = 0;
    }
    const uint64_t number = meter->segment_count++;
    const uint64_t start = number * meter->sample_rate / SEGMENTS_PER_SECOND;
    meter->segment_energy[number % SEGMENTS_PER_BLOCK] = energy * meter->scale;
    meter->segment_frames[number % SEGMENTS_PER_BLOCK] = meter->segment_end - start;
    meter->segment_end = (number + 2) * meter->sample_rate / SEGMENTS_PER_SECOND;
    if (meter->segment_count < SEGMENTS_PER_BLOCK) return;
    double block_energy = 0;
    uint64_t block_frames = 0;
    for (uint32_t i = 0; i < SEGMENTS_PER_BLOCK; ++i) {
        block_energy += meter->segment_energy[i];
        block_frames += meter->segment_frames[i];
    }
    // Below 10 Hz a block may hold no frame at all; it says nothing.
    if (block_frames > 0) append_block(meter, block_energy / double(block_frames));
}

// Filters `frames` interleaved frames of C channels and adds their squares to the
// segment's sums. The channels of a frame are independent, so the loop over them
// becomes vector lanes; along time each stage is a chain of one multiply and one
// subtraction per sample (direct form I keeps everything else off that chain).
template <uint32_t C>
CLONES_AVX2 void filter_frames(LoudnessMeter* meter, const double* x, size_t frames) {
    const Biquad s = meter->filter.shelf;
    const Biquad h = meter->filter.highpass;
    double x1[C], x2[C], y1[C], y2[C], z1[C], z2[C], sums[C];
    for (uint32_t c = 0; c < C; ++c) {
        x1[c] = meter->history[c][0];
        x2[c] = meter->history[c][1];
        y1[c] = meter->history[c][2];
        y2[c] = meter->history[c][3];
        z1[c] = meter->history[c][4];
        z2[c] = meter->history[c][5];
        sums[c] = meter->sums[c];
    }
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < C; ++c) {
            const double in = x[i * C + c];
            const double y = s.b0 * in + s.b1 * x1[c] + s.b2 * x2[c] - s.a2 * y2[c] - s.a1 * y1[c];
            const double z = h.b0 * y + h.b1 * y1[c] + h.b2 * y2[c] - h.a2 * z2[c] - h.a1 * z1[c];
            x2[c] = x1[c];
            x1[c] = in;
            y2[c] = y1[c];
            y1[c] = y;
            z2[c] = z1[c];
            z1[c] = z;
            sums[c] += z * z;
        }
    }
    for (uint32_t c = 0; c < C; ++c) {
        meter->history[c][0] = x1[c];
        meter->history[c][1] = x2[c];
        meter->history[c][2] = y1[c];
        meter->history[c][3] = y2[c];
        meter->history[c][4] = z1[c];
        meter->history[c][5] = z2[c];
        meter->sums[c] = sums[c];
    }
}

void filter_any(LoudnessMeter* meter, const double* x, size_t frames) {
    // One instance per channel count, so that the channel loop has a fixed length.
    switch (meter->channels) {
        case 1:
            return filter_frames<1>(meter, x, frames);
        case 2:
            return filter_frames<2>(meter, x, frames);
        case 3:
            return filter_frames<3>(meter, x, frames);
        case 4:
            return filter_frames<4>(meter, x, frames);
        case 5:
            return filter_frames<5>(meter, x, frames);
        case 6:
            return filter_frames<6>(meter, x, frames);
        case 7:
            return filter_frames<7>(meter, x, frames);
        default:
            return filter_frames<8>(meter, x, frames);
    }
}

// Measures the frames converted into meter->work, cutting them at segment ends.
void measure_work(LoudnessMeter* meter, size_t frames) {
    const double* x = meter->work;
    while (frames > 0) {
        const uint64_t room = meter->segment_end - meter->frames;
        const size_t run = room < frames ? size_t(room) : frames;
        filter_any(meter, x, run);
        x += run * meter->channels;
        frames -= run;
        meter->frames += run;
        while (meter->frames == meter->segment_end) end_segment(meter);
    }
}

// Converts chunk by chunk with `convert(first_frame, count, out)`, which returns the
// chunk's largest absolute value, and measures each chunk.
template <typename Convert>
void add_frames(LoudnessMeter* meter, size_t frames, Convert convert) {
    for (size_t done = 0; done < frames;) {
        const size_t count = frames - done < LOUDNESS_CHUNK_FRAMES ? frames - done : LOUDNESS_CHUNK_FRAMES;
        const uint64_t peak = convert(done, count, meter->work);
        if (peak > meter->peak) meter->peak = peak;
        measure_work(meter, count);
        done += count;
    }
}

template <typename T>
uint64_t convert_interleaved(const T* samples, size_t count, double* out) {
    int64_t low = 0, high = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = samples[i];
        low = v < low ? v : low;
        high = v > high ? v : high;
        out[i] = double(v);
    }
    return uint64_t(-low > high ? -low : high);
}

}  // namespace

void loudness_add_int16(LoudnessMeter* meter, const int16_t* samples, size_t frames) {
    const uint32_t channels = meter->channels;
    add_frames(meter, frames, [&](size_t first, size_t count, double* out) {
        return convert_interleaved(samples + first * channels, count * channels, out);
    });
}

void loudness_add_int32(LoudnessMeter* meter, const int32_t* samples, size_t frames) {
    const uint32_t channels = meter->channels;
    add_frames(meter, frames, [&](size_t first, size_t count, double* out) {
        return convert_interleaved(samples + first * channels, count * channels, out);
    });
}

void loudness_add_pcm(LoudnessMeter* meter, const uint8_t* bytes, uint32_t bytes_per_sample, size_t frames) {
    const uint32_t channels = meter->channels;
    const uint32_t up = 32 - 8 * bytes_per_sample;
    add_frames(meter, frames, [&](size_t first, size_t count, double* out) {
        const uint8_t* in = bytes + first * channels * bytes_per_sample;
        int64_t low = 0, high = 0;
        for (size_t i = 0; i < count * channels; ++i, in += bytes_per_sample) {
            uint32_t raw = 0;
            for (uint32_t b = 0; b < bytes_per_sample; ++b) raw |= uint32_t(in[b]) << (8 * b);
            const int64_t v = int32_t(raw << up) >> up;
            low = v < low ? v : low;
            high = v > high ? v : high;
            out[i] = double(v);
        }
        return uint64_t(-low > high ? -low : high);
    });
}

void loudness_add_planar(LoudnessMeter* meter, const int32_t* const* channels, size_t frames) {
    const uint32_t count_channels = meter->channels;
    add_frames(meter, frames, [&](size_t first, size_t count, double* out) {
        int64_t low = 0, high = 0;
        for (uint32_t c = 0; c < count_channels; ++c) {
            const int32_t* in = channels[c] + first;
            for (size_t i = 0; i < count; ++i) {
                const int64_t v = in[i];
                low = v < low ? v : low;
                high = v > high ? v : high;
                out[i * count_channels + c] = double(v);
            }
        }
        return uint64_t(-low > high ? -low : high);
    });
}

bool gated_loudness(const LoudnessBlocks* const* streams, size_t stream_count, double* lufs) {
    const double absolute = std::pow(10.0, (ABSOLUTE_GATE_LUFS - BLOCK_OFFSET_LUFS) / 10);
    double sum = 0;
    uint64_t count = 0;
    for (size_t s = 0; s < stream_count; ++s) {
        for (size_t j = 0; j < streams[s]->count; ++j) {
            const double z = streams[s]->energies[j];
            if (z > absolute) {
                sum += z;
                ++count;
            }
        }
    }
    if (count == 0) return false;
    const double relative = sum / double(count) * std::pow(10.0, RELATIVE_GATE_LU / 10);
    const double gate = relative > absolute ? relative : absolute;
    sum = 0;
    count = 0;
    for (size_t s = 0; s < stream_count; ++s) {
        for (size_t j = 0; j < streams[s]->count; ++j) {
            const double z = streams[s]->energies[j];
            if (z > gate) {
                sum += z;
                ++count;
            }
        }
    }
    if (count == 0) return false;
    *lufs = BLOCK_OFFSET_LUFS + 10 * std::log10(sum / double(count));
    return true;
}
