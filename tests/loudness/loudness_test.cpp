// The loudness meter against known figures: BS.1770's 48 kHz coefficients, the
// filter's response at every rate, a sine of known level, the gates, the peak, and the
// block bookkeeping that must not depend on how the samples arrive; and the plain kernels
// against the ones chosen for this processor.
#include "loudness/loudness.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "common/cpu.h"

namespace {

constexpr double PI = 3.14159265358979323846;

double response_db(const KWeighting& k, double frequency, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * PI * frequency / rate);
    const auto section = [&](const Biquad& b) {
        return (b.b0 + b.b1 * z1 + b.b2 * z1 * z1) / (1.0 + b.a1 * z1 + b.a2 * z1 * z1);
    };
    return 20 * std::log10(std::abs(section(k.shelf) * section(k.highpass)));
}

struct Meter {
    std::unique_ptr<LoudnessMeter> m{new LoudnessMeter};
    Meter(uint32_t channels, uint32_t bits, uint32_t rate) { loudness_meter_init(m.get(), channels, bits, rate); }
    ~Meter() { loudness_meter_free(m.get()); }
    bool loudness(double* lufs) const {
        const LoudnessBlocks* blocks[] = {&m->blocks};
        return gated_loudness(blocks, 1, lufs);
    }
};

std::vector<int32_t> sine(uint32_t channels, uint32_t rate, size_t frames, double frequency, double amplitude) {
    std::vector<int32_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double v = std::round(amplitude * std::sin(2 * PI * frequency * double(i) / rate));
        for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = int32_t(v);
    }
    return out;
}

TEST(Loudness, FilterAt48kHzIsTheTable) {
    const KWeighting k = design_k_weighting(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-10);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-10);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-10);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-10);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-10);
    EXPECT_NEAR(k.highpass.b0, 1.0, 1e-12);
    EXPECT_NEAR(k.highpass.b1, -2.0, 1e-12);
    EXPECT_NEAR(k.highpass.b2, 1.0, 1e-12);
    EXPECT_NEAR(k.highpass.a1, -1.99004745483398, 1e-10);
    EXPECT_NEAR(k.highpass.a2, 0.99007225036621, 1e-10);
}

// The K-weighting curve itself: the analog prototypes the filter is designed from.
double curve_db(double f) {
    const double vh = std::pow(10.0, 3.999843853973347 / 20), vb = std::pow(vh, 0.4996667741545416);
    const std::complex<double> s1(0, f / 1681.974450955533), s2(0, f / 38.13547087602444);
    const double q1 = 0.7071752369554196, q2 = 0.5003270373238773;
    const std::complex<double> shelf = (vh * s1 * s1 + vb * s1 / q1 + 1.0) / (s1 * s1 + s1 / q1 + 1.0);
    const std::complex<double> highpass = s2 * s2 / (s2 * s2 + s2 / q2 + 1.0);
    return 20 * std::log10(std::abs(shelf * highpass)) + 0.0433;  // the 48 kHz table's gain
}

TEST(Loudness, FilterFollowsTheCurveAtEveryRate) {
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 88200u, 96000u, 192000u, 384000u, 1048575u}) {
        SCOPED_TRACE(rate);
        const KWeighting k = design_k_weighting(rate);
        for (double f : {10.0, 20.0, 38.0, 100.0, 500.0, 1000.0, 1700.0, 3000.0, 6000.0}) {
            if (f > rate / 8.0) continue;  // where the bilinear transform's warping is small
            // Below 44.1 kHz the shelf's corner lies near enough to the Nyquist frequency for
            // a second-order section to bend the curve by up to about 0.2 dB below it.
            EXPECT_NEAR(response_db(k, f, rate), curve_db(f), rate >= 44100 ? 0.03 : 0.25) << f << " Hz";
        }
    }
    // Rates where a corner lies near or above the Nyquist frequency still give a stable,
    // finite filter.
    for (uint32_t rate : {1u, 2u, 7u, 50u, 100u, 1000u, 3000u}) {
        SCOPED_TRACE(rate);
        const KWeighting k = design_k_weighting(rate);
        for (const Biquad& b : {k.shelf, k.highpass}) {
            EXPECT_TRUE(std::isfinite(b.b0 + b.b1 + b.b2 + b.a1 + b.a2));
            EXPECT_LT(std::abs(b.a2), 1.0);  // poles inside the unit circle
            EXPECT_LT(std::abs(b.a1), 1.0 + b.a2);
        }
    }
}

TEST(Loudness, FullScaleSineAt997HzReadsItsLevel) {
    // BS.1770: a 0 dB FS 997 Hz sine in one front channel reads -3.01 LUFS; in both
    // channels of a stereo pair, 3 LU more.
    for (uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        for (uint32_t channels : {1u, 2u}) {
            Meter meter(channels, 24, rate);
            const auto samples = sine(channels, rate, rate * 3, 997, 8388607);
            loudness_add_int32(meter.m.get(), samples.data(), rate * 3);
            double lufs = 0;
            ASSERT_TRUE(meter.loudness(&lufs));
            EXPECT_NEAR(lufs, channels == 1 ? -3.01 : 0.0, 0.02);
            EXPECT_EQ(meter.m->peak, 8388607u);
        }
    }
}

TEST(Loudness, BlocksOverlapByThreeQuarters) {
    Meter meter(1, 16, 44100);
    const auto samples = sine(1, 44100, 44100, 440, 1000);
    loudness_add_int32(meter.m.get(), samples.data(), 44100);
    EXPECT_EQ(meter.m->blocks.count, 7u);  // blocks start at 0, 0.1, ... 0.6 s
    Meter short_meter(1, 16, 44100);
    loudness_add_int32(short_meter.m.get(), samples.data(), 17639);  // one frame short of 400 ms
    EXPECT_EQ(short_meter.m->blocks.count, 0u);
    double lufs = 0;
    EXPECT_FALSE(short_meter.loudness(&lufs));
}

TEST(Loudness, GatesDropSilenceAndQuietPassages) {
    const uint32_t rate = 48000;
    // 10 s at -20 dB FS, then 10 s of silence, then 10 s at -40 dB FS: the silence fails
    // the absolute gate, the quiet part the relative gate, so the loud part alone counts.
    std::vector<int32_t> samples = sine(1, rate, rate * 10, 997, 32767 * 0.1);
    samples.resize(size_t(rate) * 20, 0);
    const auto quiet = sine(1, rate, rate * 10, 997, 32767 * 0.01);
    samples.insert(samples.end(), quiet.begin(), quiet.end());
    Meter meter(1, 16, rate);
    loudness_add_int32(meter.m.get(), samples.data(), samples.size());
    Meter loud(1, 16, rate);
    loudness_add_int32(loud.m.get(), samples.data(), size_t(rate) * 10);
    double all = 0, alone = 0;
    ASSERT_TRUE(meter.loudness(&all));
    ASSERT_TRUE(loud.loudness(&alone));
    // 97 blocks lie inside the loud part and three more overlap it by 3/4, 2/4 and 1/4;
    // every other block is silent or quiet.
    EXPECT_NEAR(all, alone + 10 * std::log10((97 + 1.5) / 100), 0.002);
    EXPECT_NEAR(alone, -23.01, 0.02);

    Meter silent(2, 16, rate);
    const std::vector<int32_t> zeros(size_t(rate) * 4, 0);
    loudness_add_int32(silent.m.get(), zeros.data(), rate * 2);
    EXPECT_GT(silent.m->blocks.count, 0u);
    EXPECT_FALSE(silent.loudness(&all));
}

TEST(Loudness, IntakeFormsAndChunkingGiveTheSameBlocks) {
    const uint32_t rate = 44100, channels = 2;
    const size_t frames = 100000;
    std::vector<int32_t> samples(frames * channels);
    uint32_t seed = 7;
    for (auto& s : samples) {
        seed = seed * 1103515245 + 12345;
        s = int32_t(seed >> 16) - 32768;
    }
    samples[12345] = -32768;
    Meter whole(channels, 16, rate), pieces(channels, 16, rate), as16(channels, 16, rate), pcm(channels, 16, rate),
        planar(channels, 16, rate);
    loudness_add_int32(whole.m.get(), samples.data(), frames);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min<size_t>(frames - done, 1 + done % 5000);
        loudness_add_int32(pieces.m.get(), samples.data() + done * channels, n);
        done += n;
    }
    std::vector<int16_t> narrow(samples.begin(), samples.end());
    loudness_add_int16(as16.m.get(), narrow.data(), frames);
    std::vector<uint8_t> bytes;
    for (int32_t s : samples) {
        bytes.push_back(uint8_t(s));
        bytes.push_back(uint8_t(s >> 8));
    }
    loudness_add_pcm(pcm.m.get(), bytes.data(), 2, frames);
    std::vector<int32_t> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = samples[2 * i];
        right[i] = samples[2 * i + 1];
    }
    const int32_t* planes[] = {left.data(), right.data()};
    loudness_add_planar(planar.m.get(), planes, frames);
    for (const Meter* other : {&pieces, &as16, &pcm, &planar}) {
        ASSERT_EQ(other->m->blocks.count, whole.m->blocks.count);
        for (size_t j = 0; j < whole.m->blocks.count; ++j)
            EXPECT_EQ(other->m->blocks.energies[j], whole.m->blocks.energies[j]) << j;
        EXPECT_EQ(other->m->peak, 32768u);
    }
}

// Every intake form measured with the plain kernels and with the ones chosen for this
// processor, in calls of uneven sizes (odd frames start and end runs): the blocks, the
// peak and the filter's state must agree to the bit.
TEST(Loudness, PlainAndDetectedKernelsAgreeToTheBit) {
    struct HoldPlain {
        ~HoldPlain() { kernels_force_plain(false); }
    } restore;
    if (cpu_features().avx2) {
        kernels_force_plain(true);
        const auto plain = loudness_kernels().feed_forward;
        kernels_force_plain(false);
        EXPECT_NE(loudness_kernels().feed_forward, plain) << "AVX2 processor, but the plain kernels were chosen";
    }
    const auto measure = [](bool plain, uint32_t channels, uint32_t rate, const std::vector<int32_t>& samples,
                            uint32_t form) {
        kernels_force_plain(plain);
        const size_t frames = samples.size() / channels;
        auto meter = std::make_unique<Meter>(channels, form == 0 ? 16 : 24, rate);
        LoudnessMeter* m = meter->m.get();
        std::vector<int16_t> narrow(samples.begin(), samples.end());
        std::vector<uint8_t> bytes;
        for (int32_t v : samples)
            for (uint32_t b = 0; b < 3; ++b) bytes.push_back(uint8_t(v >> (8 * b)));
        std::vector<std::vector<int32_t>> planes(channels, std::vector<int32_t>(frames));
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c) planes[c][i] = samples[i * channels + c];
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min<size_t>(frames - done, 1 + (done * 7) % 1500);
            switch (form) {
                case 0:
                    loudness_add_int16(m, narrow.data() + done * channels, n);
                    break;
                case 1:
                    loudness_add_int32(m, samples.data() + done * channels, n);
                    break;
                case 2:
                    loudness_add_pcm(m, bytes.data() + done * channels * 3, 3, n);
                    break;
                default: {
                    std::vector<const int32_t*> at;
                    for (uint32_t c = 0; c < channels; ++c) at.push_back(planes[c].data() + done);
                    loudness_add_planar(m, at.data(), n);
                }
            }
            done += n;
        }
        kernels_force_plain(false);
        return meter;
    };
    const auto bits = [](const double* values, size_t count) {
        std::vector<uint64_t> out;
        for (size_t i = 0; i < count; ++i) out.push_back(std::bit_cast<uint64_t>(values[i]));
        return out;
    };
    for (uint32_t rate : {8000u, 44100u, 96000u}) {
        for (uint32_t channels : {1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
            const size_t frames = rate + rate / 3;
            std::vector<int32_t> samples(frames * channels);
            uint32_t seed = rate + channels;
            for (size_t i = 0; i < frames; ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    seed = seed * 1103515245 + 12345;
                    const double tone = 20000 * std::sin(2 * PI * (100.0 + 900 * c) * double(i) / rate);
                    samples[i * channels + c] = int32_t(tone) + int32_t(seed >> 20) - 2048;
                }
            }
            samples[channels * (frames / 2) + channels - 1] = -32768;
            for (uint32_t form = 0; form < 4; ++form) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, form " << form);
                const auto plain = measure(true, channels, rate, samples, form);
                const auto fast = measure(false, channels, rate, samples, form);
                const LoudnessMeter& p = *plain->m;
                const LoudnessMeter& f = *fast->m;
                ASSERT_GE(p.blocks.count, 6u);
                EXPECT_EQ(bits(f.blocks.energies, f.blocks.count), bits(p.blocks.energies, p.blocks.count));
                EXPECT_EQ(bits(f.sums, channels), bits(p.sums, channels));
                EXPECT_EQ(bits(&f.history[0][0], channels * 9), bits(&p.history[0][0], channels * 9));
                EXPECT_EQ(f.peak, 32768u);
                EXPECT_EQ(p.peak, 32768u);
            }
        }
    }
}

TEST(Loudness, SurroundWeightsAndLfe) {
    EXPECT_EQ(channel_weight(2, 1), 1.0);
    EXPECT_EQ(channel_weight(6, 3), 0.0);
    EXPECT_EQ(channel_weight(6, 4), 1.41);
    EXPECT_EQ(channel_weight(4, 2), 1.41);
    EXPECT_EQ(channel_weight(5, 2), 1.0);
    EXPECT_EQ(channel_weight(8, 7), 1.41);
    // A signal in the LFE channel alone is not measured at all.
    Meter meter(6, 16, 48000);
    std::vector<int32_t> samples(48000 * 6 * 2, 0);
    for (size_t i = 0; i < 96000; ++i) samples[i * 6 + 3] = int32_t(20000 * std::sin(2 * PI * 50 * double(i) / 48000));
    loudness_add_int32(meter.m.get(), samples.data(), 96000);
    double lufs = 0;
    EXPECT_FALSE(meter.loudness(&lufs));
    EXPECT_EQ(meter.m->peak, 20000u);
}

TEST(Loudness, TinyRatesStayFinite) {
    for (uint32_t rate : {1u, 3u, 9u, 10u, 11u}) {
        Meter meter(1, 8, rate);
        const auto samples = sine(1, rate, 100, 0.3, 100);
        loudness_add_int32(meter.m.get(), samples.data(), 100);
        for (size_t j = 0; j < meter.m->blocks.count; ++j) EXPECT_TRUE(std::isfinite(meter.m->blocks.energies[j]));
    }
}

}  // namespace
