// AIFF and AIFF-C (Apple): big-endian chunks of a 4-byte identifier and a 32-bit size,
// padded to even lengths. The COMM chunk gives channels, sample frames, bits and the
// rate as an 80-bit IEEE 754 extended number; AIFF-C adds a compression type, of which
// the PCM ones are taken: "NONE", "twos", "in24" and "in32" (big-endian) and "sowt"
// (little-endian). The SSND chunk starts with an offset to the first sample and a block
// size (an alignment hint, not needed to read); the samples are two's complement, 8-bit
// ones included, left-justified in whole bytes like WAVE's.
#include <cstring>

#include "common/bits.h"
#include "console/console.h"
#include "formats/pcm_container.h"

namespace {

constexpr uint32_t CHUNK_HEADER_BYTES = 8;
constexpr uint32_t AIFF_COMM_BYTES = 18;
constexpr uint32_t AIFC_COMM_BYTES = 22;  // with the compression type; its name follows
constexpr uint32_t SSND_HEADER_BYTES = 8;
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFF;
constexpr uint32_t EXTENDED_BIAS = 16383;
constexpr uint32_t EXTENDED_SIGNIFICAND_BITS = 63;  // below the explicit integer bit

// The rate held by an 80-bit extended number (sign bit, 15-bit biased exponent, 64-bit
// significand whose top bit is the integer part). False unless the value is finite, not
// negative, a whole number and below 2^32. Integer arithmetic only.
bool extended_to_rate(const uint8_t bytes[10], uint32_t* rate) {
    const uint32_t exponent = uint32_t(bytes[0] & 0x7F) << 8 | bytes[1];
    const uint64_t significand = load_be(bytes + 2, 8);
    if (exponent == 0x7FFF) return false;  // infinity or NaN
    if (significand == 0) {
        *rate = 0;
        return true;
    }
    if (bytes[0] & 0x80) return false;
    const int32_t shift = int32_t(exponent) - int32_t(EXTENDED_BIAS + EXTENDED_SIGNIFICAND_BITS);
    uint64_t value;
    if (shift >= 0) {
        if (shift >= 32 || significand >> (32 - shift) != 0) return false;
        value = significand << shift;
    } else {
        if (shift <= -64 || (significand & ((uint64_t(1) << -shift) - 1)) != 0) return false;
        value = significand >> -shift;
    }
    if (value > UINT32_MAX) return false;
    *rate = uint32_t(value);
    return true;
}

// How an AIFF-C compression type stores its samples. False for a type that is not PCM.
bool pcm_compression(WaveReader* wave, const uint8_t type[4], uint32_t* required_bytes) {
    *required_bytes = 0;
    if (std::memcmp(type, "sowt", 4) == 0) {
        wave->big_endian = 0;
        return true;
    }
    if (std::memcmp(type, "in24", 4) == 0) *required_bytes = 3;
    if (std::memcmp(type, "in32", 4) == 0) *required_bytes = 4;
    return *required_bytes != 0 || std::memcmp(type, "NONE", 4) == 0 || std::memcmp(type, "twos", 4) == 0;
}

int refuse_compression(const char* name, const uint8_t type[4]) {
    char shown[5];
    for (int i = 0; i < 4; ++i) shown[i] = type[i] >= 0x20 && type[i] < 0x7F ? char(type[i]) : '?';
    shown[4] = '\0';
    print_to(stderr, "%s: AIFF-C compression %s: not a format FLAC takes\n", name, shown);
    return 1;
}

// Reads a COMM chunk of `size` bytes into the record. Returns 0 or 1 after a message.
int read_comm(WaveReader* wave, const char* name, uint32_t size, bool aifc, uint32_t* frames) {
    const uint32_t fixed = aifc ? AIFC_COMM_BYTES : AIFF_COMM_BYTES;
    uint8_t comm[AIFC_COMM_BYTES];
    if (size < fixed || !read_exact(wave->file, comm, fixed) || !skip_chunk(wave->file, size - fixed, size & 1))
        return reader_fail(name, "bad COMM chunk");
    return parse_comm_body(wave, name, comm, fixed, aifc, frames);
}

}  // namespace

int parse_comm_body(WaveReader* wave, const char* name, const uint8_t* comm, uint32_t size, bool aifc,
                    uint32_t* frames) {
    if (size < (aifc ? AIFC_COMM_BYTES : AIFF_COMM_BYTES)) return reader_fail(name, "bad COMM chunk");
    wave->channels = uint32_t(load_be(comm, 2));
    *frames = uint32_t(load_be(comm + 2, 4));
    wave->bits_per_sample = uint32_t(load_be(comm + 6, 2));
    if (!extended_to_rate(comm + 8, &wave->sample_rate)) return reader_fail(name, "bad sample rate in the COMM chunk");
    wave->big_endian = 1;
    wave->signed_bytes = 1;
    uint32_t required_bytes = 0;
    if (aifc && !pcm_compression(wave, comm + 18, &required_bytes)) return refuse_compression(name, comm + 18);
    wave->bytes_per_sample = (wave->bits_per_sample + 7) / 8;
    if (wave->bits_per_sample == 0 || (required_bytes != 0 && wave->bytes_per_sample != required_bytes))
        return reader_fail(name, "bad sample size");
    return 0;
}

int read_aiff_header(WaveReader* wave, const char* name, bool aifc) {
    uint32_t comm_frames = 0;
    for (;;) {
        uint8_t chunk[CHUNK_HEADER_BYTES];
        if (!read_exact(wave->file, chunk, CHUNK_HEADER_BYTES)) return reader_fail(name, "no SSND chunk");
        const uint32_t size = uint32_t(load_be(chunk + 4, 4));
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            if (read_comm(wave, name, size, aifc, &comm_frames) != 0) return 1;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            if (wave->bytes_per_sample == 0) return reader_fail(name, "no COMM chunk before the SSND chunk");
            uint8_t ssnd[SSND_HEADER_BYTES];
            if (!read_exact(wave->file, ssnd, SSND_HEADER_BYTES)) return reader_fail(name, "bad SSND chunk");
            const uint32_t offset = uint32_t(load_be(ssnd, 4));
            // A writer that streams leaves the size 0; the samples then run to the end.
            wave->length_unknown = size == 0 || size == SIZE_UNKNOWN;
            if (!wave->length_unknown && (size < SSND_HEADER_BYTES || offset > size - SSND_HEADER_BYTES))
                return reader_fail(name, "bad SSND chunk");
            if (!skip_bytes(wave->file, offset)) return reader_fail(name, "bad SSND chunk");
            const uint64_t frame_bytes = uint64_t(wave->channels) * wave->bytes_per_sample;
            if (!wave->length_unknown && frame_bytes > 0) {
                // COMM counts the frames; a chunk too small for them holds fewer. A count
                // of 0 is what a writer that streams leaves: the chunk's size says.
                const uint64_t held = (size - SSND_HEADER_BYTES - offset) / frame_bytes;
                wave->total_frames = comm_frames != 0 && comm_frames < held ? comm_frames : held;
            }
            return 0;
        } else if (!skip_chunk(wave->file, size, size & 1)) {
            return reader_fail(name, "a chunk runs past the end of the file");
        }
    }
}
