/*
 * Delivers the samples of an opened PCM input in blocks of whole sample frames, converting a block
 * only when its layout needs it. pcm_source_open allocates the buffers and takes the frame count
 * from the reader; pcm_source_read then fills one buffer, has normalise_samples put the bytes into
 * WAVE's layout and passes them through convert. The chunk points into those buffers, so the next
 * read overwrites it. After a read that returns 1, pcm_source_report words the reason left in
 * failure.
 */
#include "formats/pcm_source.h"

#include <bit>
#include <cerrno>
#include <new>

#include "console/console.h"
#include "platform/platform.h"

namespace {

// Whether the 16-bit buffer can take the bytes as read: 16-bit little-endian samples on
// a little-endian machine, the common case.
bool reads_direct16(const WaveReader* wave) {
    // convert relies on the same condition: when it holds, the bytes are already in samples16 and
    // raw was not filled.
    return wave->bytes_per_sample == 2 && wave->bits_per_sample == 16 && std::endian::native == std::endian::little;
}

// The chunk of `frames` sample frames read into the source's buffers, in the cheapest form.
SampleChunk convert(const PcmSource* source, size_t frames) {
    const WaveReader* wave = source->wave;
    const uint32_t bytes = wave->bytes_per_sample;
    const uint32_t bits = wave->bits_per_sample;
    const uint32_t shift = 8 * bytes - bits;
    const size_t count = frames * wave->channels;
    const uint8_t* raw = source->raw.get();
    int16_t* samples16 = source->samples16.get();
    int32_t* samples32 = source->samples32.get();
    if (bytes == 2 && bits == 16) {
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < count; ++i) samples16[i] = int16_t(read_le(raw + 2 * i, 2));
        }
        return {SAMPLES_INT16, samples16, frames};
    }
    if (shift == 0 && bytes >= 2) return {SAMPLES_PCM, raw, frames};
    if (bytes == 2) {
        // The inner cast makes the value signed before the shift: for 12-bit samples (shift 4),
        // 0xFFF0 becomes -16 and then -1, not 4095.
        for (size_t i = 0; i < count; ++i) samples16[i] = int16_t(int16_t(read_le(raw + 2 * i, 2)) >> shift);
        return {SAMPLES_INT16, samples16, frames};
    }
    if (bytes == 1) {
        // One-byte samples are unsigned around 128: a raw 0 becomes -128 and, for 6-bit samples,
        // -32 after the shift by 2.
        for (size_t i = 0; i < count; ++i) samples32[i] = (int32_t(raw[i]) - 128) >> shift;
    } else {
        // Sign-extend from the container's top bit and drop the low padding bits.
        const uint32_t up = 32 - 8 * bytes;
        // For 20 bits in 3 bytes, up is 8 and down 12: 0xFFFFF0 becomes 0xFFFFF000 and then -1.
        const uint32_t down = 32 - bits;
        for (size_t i = 0; i < count; ++i) samples32[i] = int32_t(read_le(raw + bytes * i, int(bytes)) << up) >> down;
    }
    return {SAMPLES_INT32, samples32, frames};
}

}  // namespace

int pcm_source_open(PcmSource* source, const WaveReader* wave) {
    const size_t frame_bytes = size_t(wave->channels) * wave->bytes_per_sample;
    const size_t samples = size_t(PCM_SOURCE_FRAMES) * wave->channels;
    source->wave = wave;
    source->remaining = wave->total_frames;
    source->failure = 0;
    source->raw.reset(new (std::nothrow) uint8_t[PCM_SOURCE_FRAMES * frame_bytes]);
    source->samples32.reset(new (std::nothrow) int32_t[samples]);
    source->samples16.reset(new (std::nothrow) int16_t[samples]);
    return source->raw && source->samples32 && source->samples16 ? 0 : 1;
}

void pcm_source_report(const PcmSource* source, const char* name) {
    if (source->failure != 0) {
        print_to(stderr, "%s: %s\n", name, platform_error_text(source->failure));
    } else {
        print_to(stderr, "%s: the data ends early\n", name);
    }
}

int pcm_source_read(PcmSource* source, SampleChunk* chunk) {
    const WaveReader* wave = source->wave;
    *chunk = {SAMPLES_INT16, nullptr, 0};
    if (!wave->length_unknown && source->remaining == 0) return 0;
    const size_t frame_bytes = size_t(wave->channels) * wave->bytes_per_sample;
    // With 20000 frames left, the reads ask for 16384 and then 3616, so bytes after the samples
    // are not taken for audio.
    const size_t asked =
        !wave->length_unknown && source->remaining < PCM_SOURCE_FRAMES ? size_t(source->remaining) : PCM_SOURCE_FRAMES;
    const bool direct16 = reads_direct16(wave);
    uint8_t* destination = direct16 ? reinterpret_cast<uint8_t*>(source->samples16.get()) : source->raw.get();
    // Cleared so that a stale value is not reported; EIO stands in when a failed read sets none.
    errno = 0;
    const size_t got = std::fread(destination, frame_bytes, asked, wave->file);
    normalise_samples(wave, destination, got * wave->channels);
    // A read error is not the end of the data: it must not pass for a complete encode.
    if (got < asked && (std::ferror(wave->file) || !wave->length_unknown)) {
        // Frames read before the failure are dropped: the chunk keeps its 0 frames.
        source->failure = std::ferror(wave->file) ? (errno != 0 ? errno : EIO) : 0;
        return 1;
    }
    if (got == 0) return 0;
    source->remaining -= wave->length_unknown ? 0 : got;
    *chunk = convert(source, got);
    return 0;
}
