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
    a0 = highpass_a0(rate);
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
    std::memset(static_cast<void*>(meter), 0, sizeof *meter);
    meter->channels = channels;
    meter->stride = (channels + 1) & ~1u;
    meter->sample_rate = sample_rate;
    meter->filter = design_k_weighting(sample_rate);
    const double gains = meter->filter.shelf.b0 * meter->filter.highpass.b0;
    meter->scale = std::ldexp(1.0, -2 * int(bits_per_sample - 1)) * gains * gains;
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

// Two channels side by side: one SSE2 register, or half an AVX one in the AVX2 build.
typedef double Pair __attribute__((vector_size(16)));

// The shelf's feed-forward part, u = x + (b1 / b0) x1 + (b2 / b0) x2, of a chunk of
// `count` frames (at work + 2 frames) into feed; then the chunk's last two frames of
// input move to the front of work for the next chunk. No recurrence here, so the loop
// runs in full vector width.
[[gnu::always_inline]] inline void shelf_feed_forward_body(LoudnessMeter* meter, size_t count) {
    const size_t stride = meter->stride;
    const double c1 = meter->filter.shelf.b1 / meter->filter.shelf.b0;
    const double c2 = meter->filter.shelf.b2 / meter->filter.shelf.b0;
    const double* __restrict x2 = meter->work;
    const double* __restrict x1 = meter->work + stride;
    const double* __restrict x = meter->work + 2 * stride;
    double* __restrict u = meter->feed;
    for (size_t i = 0; i < count * stride; ++i) u[i] = x[i] + c1 * x1[i] + c2 * x2[i];
    std::memmove(meter->work, meter->work + count * stride, 2 * stride * sizeof(double));
}
void shelf_feed_forward(LoudnessMeter* meter, size_t count) { shelf_feed_forward_body(meter, count); }
FAST_AVX2 void shelf_feed_forward_avx2(LoudnessMeter* meter, size_t count) { shelf_feed_forward_body(meter, count); }

// Runs the recurrent parts over `frames` frames of feed-forward values, G channel pairs
// each (an odd channel count is padded with a silent lane), and adds the squares of
// the output to the segment's sums. Gains are left out (see `scale`): stage 1 is
// y = u - a2 y2 - a1 y1, stage 2's numerator 1, -2, 1 is the difference of the
// differences of y, w, and z = w - a2 z2 - a1 z1.
//
// Shaped for the chains along time: a frame's filter waits on the previous frame's
// output through a multiply and an add, which would set the pace (the arithmetic
// around it is cheap). So frames go two at a time, the second one written out in
// terms of the two outputs before the first (y[n+1] = u[n+1] - a1 u[n]
// + (a1^2 - a2) y[n-1] + a1 a2 y[n-2]), which halves the chain per frame. The history
// lives in registers, the channel pairs and the two stages run side by side. The two
// frames of a step are always an even-numbered frame of the stream and the next one,
// however the samples arrive, so the results do not depend on the calls' sizes.
template <uint32_t G>
[[gnu::always_inline]] inline void filter_pairs_body(LoudnessMeter* meter, const double* u, size_t frames) {
    const double sa1 = meter->filter.shelf.a1, sa2 = meter->filter.shelf.a2;
    const double sp = sa1 * sa1 - sa2, sq = sa1 * sa2;
    const double ha1 = meter->filter.highpass.a1, ha2 = meter->filter.highpass.a2;
    const double hp = ha1 * ha1 - ha2, hq = ha1 * ha2;
    // The last three outputs of each stage, the last difference of y, and the last
    // frame's u and w (what an odd frame needs when its even frame came in an earlier
    // run).
    Pair y1[G], y2[G], y3[G], d1[G], z1[G], z2[G], z3[G], u_last[G], w_last[G], sums[G];
    for (uint32_t g = 0; g < G; ++g) {
        for (uint32_t lane = 0; lane < 2; ++lane) {
            const double* h = meter->history[2 * g + lane];
            y1[g][lane] = h[0];
            y2[g][lane] = h[1];
            y3[g][lane] = h[2];
            d1[g][lane] = h[3];
            z1[g][lane] = h[4];
            z2[g][lane] = h[5];
            z3[g][lane] = h[6];
            u_last[g][lane] = h[7];
            w_last[g][lane] = h[8];
            sums[g][lane] = meter->sums[2 * g + lane];
        }
    }
    // The same arithmetic as the pair step below, one frame at a time.
    const auto even_frame = [&](size_t i) {
        for (uint32_t g = 0; g < G; ++g) {
            Pair in;
            __builtin_memcpy(&in, u + (i * G + g) * 2, sizeof in);
            const Pair y = in - sa2 * y2[g] - sa1 * y1[g];
            const Pair d = y - y1[g];
            const Pair w = d - d1[g];
            const Pair z = w - ha2 * z2[g] - ha1 * z1[g];
            y3[g] = y2[g];
            y2[g] = y1[g];
            y1[g] = y;
            d1[g] = d;
            z3[g] = z2[g];
            z2[g] = z1[g];
            z1[g] = z;
            u_last[g] = in;
            w_last[g] = w;
            sums[g] += z * z;
        }
    };
    const auto odd_frame = [&](size_t i) {
        for (uint32_t g = 0; g < G; ++g) {
            Pair in;
            __builtin_memcpy(&in, u + (i * G + g) * 2, sizeof in);
            const Pair y = in - sa1 * u_last[g] + sq * y3[g] + sp * y2[g];
            const Pair d = y - y1[g];
            const Pair w = d - d1[g];
            const Pair z = w - ha1 * w_last[g] + hq * z3[g] + hp * z2[g];
            y2[g] = y1[g];
            y1[g] = y;
            d1[g] = d;
            z2[g] = z1[g];
            z1[g] = z;
            sums[g] += z * z;
        }
    };
    size_t i = 0;
    if (frames > 0 && (meter->frames & 1) != 0) odd_frame(i++);
    for (; i + 2 <= frames; i += 2) {
        for (uint32_t g = 0; g < G; ++g) {
            Pair u0, u1;
            __builtin_memcpy(&u0, u + (i * G + g) * 2, sizeof u0);
            __builtin_memcpy(&u1, u + ((i + 1) * G + g) * 2, sizeof u1);
            const Pair ya = u0 - sa2 * y2[g] - sa1 * y1[g];
            const Pair yb = u1 - sa1 * u0 + sq * y2[g] + sp * y1[g];
            const Pair da = ya - y1[g];
            const Pair db = yb - ya;
            const Pair wa = da - d1[g];
            const Pair wb = db - da;
            const Pair za = wa - ha2 * z2[g] - ha1 * z1[g];
            const Pair zb = wb - ha1 * wa + hq * z2[g] + hp * z1[g];
            y2[g] = ya;
            y1[g] = yb;
            d1[g] = db;
            z2[g] = za;
            z1[g] = zb;
            sums[g] += za * za;
            sums[g] += zb * zb;
        }
    }
    if (i < frames) even_frame(i);
    for (uint32_t g = 0; g < G; ++g) {
        for (uint32_t lane = 0; lane < 2; ++lane) {
            double* h = meter->history[2 * g + lane];
            h[0] = y1[g][lane];
            h[1] = y2[g][lane];
            h[2] = y3[g][lane];
            h[3] = d1[g][lane];
            h[4] = z1[g][lane];
            h[5] = z2[g][lane];
            h[6] = z3[g][lane];
            h[7] = u_last[g][lane];
            h[8] = w_last[g][lane];
            meter->sums[2 * g + lane] = sums[g][lane];
        }
    }
}

template <uint32_t G>
void filter_pairs(LoudnessMeter* meter, const double* u, size_t frames) {
    filter_pairs_body<G>(meter, u, frames);
}
template <uint32_t G>
FAST_AVX2 void filter_pairs_avx2(LoudnessMeter* meter, const double* u, size_t frames) {
    filter_pairs_body<G>(meter, u, frames);
}

// Measures the frames converted into meter->work, cutting them at segment ends.
void measure_work(LoudnessMeter* meter, const LoudnessKernels& kernels, size_t frames) {
    kernels.feed_forward(meter, frames);
    // One instance per number of pairs, so that the loop over them has a fixed length.
    const auto filter = kernels.filter[(meter->channels + 1) / 2 - 1];
    const double* x = meter->feed;
    while (frames > 0) {
        const uint64_t room = meter->segment_end - meter->frames;
        const size_t run = room < frames ? size_t(room) : frames;
        filter(meter, x, run);
        x += run * meter->stride;
        frames -= run;
        meter->frames += run;
        while (meter->frames == meter->segment_end) end_segment(meter);
    }
}

// Converts chunk by chunk with `convert(first_frame, count, out)`, which returns the
// chunk's largest absolute value, and measures each chunk.
template <typename Convert>
void add_frames(LoudnessMeter* meter, const LoudnessKernels& kernels, size_t frames, Convert convert) {
    for (size_t done = 0; done < frames;) {
        const size_t count = frames - done < LOUDNESS_CHUNK_FRAMES ? frames - done : LOUDNESS_CHUNK_FRAMES;
        const uint64_t peak = convert(done, count, meter->work + 2 * meter->stride);
        if (peak > meter->peak) meter->peak = peak;
        measure_work(meter, kernels, count);
        done += count;
    }
}

// The largest absolute value of a chunk's extremes.
uint64_t magnitude(int64_t low, int64_t high) { return uint64_t(-low > high ? -low : high); }

// Interleaved samples of `channels` into frames of `stride` doubles (the padding lane,
// if any, stays zero). Returns the largest absolute value. With no padding lane the
// conversion is one flat loop, which runs in vector width.
template <typename T>
[[gnu::always_inline]] inline uint64_t convert_interleaved_body(const T* samples, uint32_t channels, uint32_t stride,
                                                                size_t frames, double* out) {
    int32_t low = 0, high = 0;
    if (channels == stride) {
        for (size_t i = 0; i < frames * channels; ++i) {
            const int32_t v = samples[i];
            low = v < low ? v : low;
            high = v > high ? v : high;
            out[i] = double(v);
        }
        return magnitude(low, high);
    }
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const int32_t v = samples[i * channels + c];
            low = v < low ? v : low;
            high = v > high ? v : high;
            out[i * stride + c] = double(v);
        }
    }
    return magnitude(low, high);
}

template <typename T>
uint64_t convert_interleaved(const T* samples, uint32_t channels, uint32_t stride, size_t frames, double* out) {
    return convert_interleaved_body(samples, channels, stride, frames, out);
}
template <typename T>
FAST_AVX2 uint64_t convert_interleaved_avx2(const T* samples, uint32_t channels, uint32_t stride, size_t frames,
                                            double* out) {
    return convert_interleaved_body(samples, channels, stride, frames, out);
}

// One channel's samples into its lane of the frames.
[[gnu::always_inline]] inline uint64_t convert_plane_body(const int32_t* samples, uint32_t stride, size_t frames,
                                                          double* out) {
    int32_t low = 0, high = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int32_t v = samples[i];
        low = v < low ? v : low;
        high = v > high ? v : high;
        out[i * stride] = double(v);
    }
    return magnitude(low, high);
}
uint64_t convert_plane(const int32_t* samples, uint32_t stride, size_t frames, double* out) {
    return convert_plane_body(samples, stride, frames, out);
}
FAST_AVX2 uint64_t convert_plane_avx2(const int32_t* samples, uint32_t stride, size_t frames, double* out) {
    return convert_plane_body(samples, stride, frames, out);
}

constexpr LoudnessKernels LOUDNESS_PLAIN = {
    .feed_forward = shelf_feed_forward,
    .filter = {filter_pairs<1>, filter_pairs<2>, filter_pairs<3>, filter_pairs<4>},
    .convert_int16 = convert_interleaved<int16_t>,
    .convert_int32 = convert_interleaved<int32_t>,
    .convert_plane = convert_plane,
};

LoudnessKernels detected_kernels() {
    LoudnessKernels k = LOUDNESS_PLAIN;
#if defined(FAST_KERNELS_X86)
    if (cpu_features().avx2) {
        k.feed_forward = shelf_feed_forward_avx2;
        k.filter[0] = filter_pairs_avx2<1>;
        k.filter[1] = filter_pairs_avx2<2>;
        k.filter[2] = filter_pairs_avx2<3>;
        k.filter[3] = filter_pairs_avx2<4>;
        k.convert_int16 = convert_interleaved_avx2<int16_t>;
        k.convert_int32 = convert_interleaved_avx2<int32_t>;
        k.convert_plane = convert_plane_avx2;
    }
#endif
    return k;
}

}  // namespace

const LoudnessKernels& loudness_kernels() {
    static const LoudnessKernels detected = detected_kernels();
    return kernels_forced_plain() ? LOUDNESS_PLAIN : detected;
}

void loudness_add_int16(LoudnessMeter* meter, const int16_t* samples, size_t frames) {
    const uint32_t channels = meter->channels, stride = meter->stride;
    const LoudnessKernels& kernels = loudness_kernels();
    add_frames(meter, kernels, frames, [&](size_t first, size_t count, double* out) {
        return kernels.convert_int16(samples + first * channels, channels, stride, count, out);
    });
}

void loudness_add_int32(LoudnessMeter* meter, const int32_t* samples, size_t frames) {
    const uint32_t channels = meter->channels, stride = meter->stride;
    const LoudnessKernels& kernels = loudness_kernels();
    add_frames(meter, kernels, frames, [&](size_t first, size_t count, double* out) {
        return kernels.convert_int32(samples + first * channels, channels, stride, count, out);
    });
}

void loudness_add_pcm(LoudnessMeter* meter, const uint8_t* bytes, uint32_t bytes_per_sample, size_t frames) {
    const uint32_t channels = meter->channels, stride = meter->stride;
    const uint32_t up = 32 - 8 * bytes_per_sample;
    add_frames(meter, loudness_kernels(), frames, [&](size_t first, size_t count, double* out) {
        const uint8_t* in = bytes + first * channels * bytes_per_sample;
        int64_t low = 0, high = 0;
        for (size_t i = 0; i < count; ++i) {
            for (uint32_t c = 0; c < channels; ++c, in += bytes_per_sample) {
                uint32_t raw = 0;
                for (uint32_t b = 0; b < bytes_per_sample; ++b) raw |= uint32_t(in[b]) << (8 * b);
                const int64_t v = int32_t(raw << up) >> up;
                low = v < low ? v : low;
                high = v > high ? v : high;
                out[i * stride + c] = double(v);
            }
        }
        return magnitude(low, high);
    });
}

void loudness_add_planar(LoudnessMeter* meter, const int32_t* const* channels, size_t frames) {
    const uint32_t count_channels = meter->channels, stride = meter->stride;
    const LoudnessKernels& kernels = loudness_kernels();
    add_frames(meter, kernels, frames, [&](size_t first, size_t count, double* out) {
        uint64_t peak = 0;
        for (uint32_t c = 0; c < count_channels; ++c) {
            const uint64_t channel_peak = kernels.convert_plane(channels[c] + first, stride, count, out + c);
            peak = channel_peak > peak ? channel_peak : peak;
        }
        return peak;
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
