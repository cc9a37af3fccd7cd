// WAVE header and sample packing for decoded audio.
#include "formats/wave_writer.h"

#include <algorithm>
#include <cstring>

#include "common/bits.h"
#include "common/format.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr uint32_t PLAIN_FMT_SIZE = 16;
constexpr uint32_t EXTENSIBLE_FMT_SIZE = 40;
constexpr uint16_t EXTENSION_SIZE = 22;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, as stored.
constexpr uint8_t PCM_SUBFORMAT_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint32_t RF64_SIZE_IN_DS64 = 0xFFFFFFFF;  // a 32-bit size field whose value is in ds64
constexpr uint32_t DS64_BODY_SIZE = RF64_DS64_CHUNK_LENGTH - 8;

// WAVE_FORMAT_PCM is meant for 8- and 16-bit mono and stereo in the default speaker
// layout; everything else states its valid bits and speakers in the extensible form.
bool needs_extensible(const StreamInfo* info, uint32_t mask) {
    return info->channels > 2 || info->bits_per_sample % 8 != 0 || info->bits_per_sample > 16 ||
           mask != WAVE_CHANNEL_MASKS[info->channels];
}

// One sample instant after another, each channel's sample shifted into the top of its
// B-byte container. Specialised on B so that the byte stores unroll, and on the channel
// count for mono and stereo (Channels 0 takes it at run time) so that their loops have a
// fixed shape the compiler can vectorise; the shift is the same for every sample of a stream.
template <uint32_t Bytes, bool UnsignedBytes, uint32_t Channels>
void interleave_kernel(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels, uint32_t count,
                       uint32_t shift) {
    const uint32_t channel_count = Channels == 0 ? channels : Channels;
    // Byte stores may alias anything, the pointer array included: local copies let the
    // compiler keep the pointers in registers and vectorise.
    const int32_t* from[MAX_CHANNELS];
    for (uint32_t c = 0; c < channel_count; ++c) from[c] = channel_samples[c];
    for (uint32_t s = 0; s < count; ++s) {
        for (uint32_t c = 0; c < channel_count; ++c) {
            uint32_t value = uint32_t(from[c][s]) << shift;
            if constexpr (UnsignedBytes) value += 128;
            if constexpr (Bytes == 4) {
                store_le(destination, value, 4);
            } else {
                for (uint32_t b = 0; b < Bytes; ++b) destination[b] = uint8_t(value >> (8 * b));
            }
            destination += Bytes;
        }
    }
}

template <uint32_t Bytes, bool UnsignedBytes>
void interleave_channels(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels, uint32_t count,
                         uint32_t shift) {
    switch (channels) {
        case 1:
            return interleave_kernel<Bytes, UnsignedBytes, 1>(destination, channel_samples, channels, count, shift);
        case 2:
            return interleave_kernel<Bytes, UnsignedBytes, 2>(destination, channel_samples, channels, count, shift);
        default:
            return interleave_kernel<Bytes, UnsignedBytes, 0>(destination, channel_samples, channels, count, shift);
    }
}

}  // namespace

bool wave_needs_rf64(const StreamInfo* info, uint64_t samples_per_channel) {
    // Compared by division: the product of a 64-bit count can pass 2^64.
    const uint32_t block_align = info->channels * wave_sample_bytes(info);
    return block_align != 0 && samples_per_channel > WAVE_MAX_DATA_SIZE / block_align;
}

uint32_t build_wave_header(uint8_t* header, const StreamInfo* info, uint64_t samples_per_channel,
                           const WaveLayout& layout) {
    const uint32_t mask = layout.channel_mask != 0 ? layout.channel_mask : WAVE_CHANNEL_MASKS[info->channels];
    const bool extensible = needs_extensible(info, mask);
    const uint32_t ds64_length = layout.rf64 ? RF64_DS64_CHUNK_LENGTH : 0;
    const uint32_t header_length =
        (extensible ? WAVE_EXTENSIBLE_HEADER_LENGTH : WAVE_PLAIN_HEADER_LENGTH) + ds64_length;
    const uint32_t sample_bytes = wave_sample_bytes(info);
    const uint32_t block_align = info->channels * sample_bytes;
    const uint64_t full_size = uint64_t(block_align) * samples_per_channel;
    const uint64_t data_size = layout.rf64 ? full_size : std::min(full_size, WAVE_MAX_DATA_SIZE);
    const uint64_t riff_size = header_length - 8 + data_size + (data_size & 1);

    std::memcpy(header, layout.rf64 ? "RF64" : "RIFF", 4);
    store_le(header + 4, layout.rf64 ? RF64_SIZE_IN_DS64 : riff_size, 4);
    std::memcpy(header + 8, "WAVE", 4);
    uint8_t* format = header + 12;
    if (layout.rf64) {
        std::memcpy(header + 12, "ds64", 4);
        store_le(header + 16, DS64_BODY_SIZE, 4);
        store_le(header + 20, riff_size, 8);
        store_le(header + 28, data_size, 8);
        store_le(header + 36, samples_per_channel, 8);
        store_le(header + 44, 0, 4);  // no table of other chunk sizes
        format += RF64_DS64_CHUNK_LENGTH;
    }
    std::memcpy(format, "fmt ", 4);
    store_le(format + 4, extensible ? EXTENSIBLE_FMT_SIZE : PLAIN_FMT_SIZE, 4);
    store_le(format + 8, extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM, 2);
    store_le(format + 10, info->channels, 2);
    store_le(format + 12, info->sample_rate, 4);
    store_le(format + 16, uint64_t(info->sample_rate) * block_align, 4);
    store_le(format + 20, block_align, 2);
    store_le(format + 22, 8 * sample_bytes, 2);
    uint8_t* data_chunk = format + 24;
    if (extensible) {
        store_le(format + 24, EXTENSION_SIZE, 2);
        store_le(format + 26, info->bits_per_sample, 2);
        store_le(format + 28, mask, 4);
        std::memcpy(format + 32, PCM_SUBFORMAT_GUID, sizeof PCM_SUBFORMAT_GUID);
        data_chunk = format + 48;
    }
    std::memcpy(data_chunk, "data", 4);
    store_le(data_chunk + 4, layout.rf64 ? RF64_SIZE_IN_DS64 : data_size, 4);
    return header_length;
}

int write_wave_header(FILE* stream, const StreamInfo* info, uint64_t samples_per_channel, const WaveLayout& layout) {
    uint8_t header[WAVE_MAX_HEADER_LENGTH];
    const uint32_t length = build_wave_header(header, info, samples_per_channel, layout);
    return std::fwrite(header, 1, length, stream) == length ? 0 : 1;
}

void interleave_samples(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels, uint32_t count,
                        uint32_t bits_per_sample, bool unsigned_bytes) {
    const uint32_t sample_bytes = (bits_per_sample + 7) / 8;
    const uint32_t shift = 8 * sample_bytes - bits_per_sample;
    switch (sample_bytes) {
        case 1:
            if (unsigned_bytes) {
                interleave_channels<1, true>(destination, channel_samples, channels, count, shift);
            } else {
                interleave_channels<1, false>(destination, channel_samples, channels, count, shift);
            }
            break;
        case 2:
            interleave_channels<2, false>(destination, channel_samples, channels, count, shift);
            break;
        case 3:
            interleave_channels<3, false>(destination, channel_samples, channels, count, shift);
            break;
        default:
            interleave_channels<4, false>(destination, channel_samples, channels, count, shift);
            break;
    }
}

void interleave_samples_for_reader(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels,
                                   uint32_t count, uint32_t bits_per_sample, bool unsigned_bytes) {
#if defined(__x86_64__)
    if (channels == 2 && bits_per_sample > 8 && bits_per_sample <= 16 &&
        reinterpret_cast<uintptr_t>(destination) % 16 == 0) {
        // Four sample instants per 16-byte store: each left sample in the low half of a
        // 32-bit lane, its right sample in the high half (SSE2, part of every x86-64).
        const int32_t* left = channel_samples[0];
        const int32_t* right = channel_samples[1];
        const __m128i shift = _mm_cvtsi32_si128(int(16 - bits_per_sample));
        const __m128i low_half = _mm_set1_epi32(0xFFFF);
        __m128i* out = reinterpret_cast<__m128i*>(destination);
        uint32_t s = 0;
        for (; s + 4 <= count; s += 4) {
            const __m128i l = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + s)), shift);
            const __m128i r = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + s)), shift);
            _mm_stream_si128(out + s / 4, _mm_or_si128(_mm_and_si128(l, low_half), _mm_slli_epi32(r, 16)));
        }
        _mm_sfence();  // streaming stores are weakly ordered: complete them before the hand-over
        const int32_t* rest[2] = {left + s, right + s};
        interleave_samples(destination + 4 * size_t(s), rest, 2, count - s, bits_per_sample, unsigned_bytes);
        return;
    }
#endif
    interleave_samples(destination, channel_samples, channels, count, bits_per_sample, unsigned_bytes);
}

void interleave_samples_reference(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels,
                                  uint32_t count, uint32_t bits_per_sample, bool unsigned_bytes) {
    const uint32_t sample_bytes = (bits_per_sample + 7) / 8;
    for (uint32_t s = 0; s < count; ++s) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Multiplying by 2^shift is the left shift, without shifting a negative value.
            int64_t value = int64_t(channel_samples[c][s]) * (int64_t(1) << (8 * sample_bytes - bits_per_sample));
            if (sample_bytes == 1 && unsigned_bytes) value += 128;
            for (uint32_t b = 0; b < sample_bytes; ++b) *destination++ = uint8_t(uint64_t(value) >> (8 * b));
        }
    }
}
