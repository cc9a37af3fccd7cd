#include "formats/wave_reader.h"

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t SKIP_PIECE_BYTES = 4096;
constexpr uint32_t CHUNK_HEADER_BYTES = 8;
constexpr uint32_t RIFF_HEADER_BYTES = 12;
constexpr uint32_t DATA_SIZE_UNKNOWN = 0xFFFFFFFF;

int fail(const char* name, const char* text) {
    print_to(stderr, "%s: %s\n", name, text);
    return 1;
}

bool read_exact(FILE* file, uint8_t* bytes, size_t count) { return std::fread(bytes, 1, count, file) == count; }

// Skips size bytes of a chunk by reading them; a short read just stops early, and the
// following header read then reports the end.
void skip_bytes(FILE* file, uint64_t size) {
    uint8_t scratch[SKIP_PIECE_BYTES];
    while (size > 0) {
        const size_t piece = size < SKIP_PIECE_BYTES ? size_t(size) : SKIP_PIECE_BYTES;
        if (std::fread(scratch, 1, piece, file) != piece) return;
        size -= piece;
    }
}

// Reads a format chunk of `size` bytes into the record. Returns 0 or 1 after a message.
int read_format(WaveReader* wave, const char* name, uint32_t size) {
    uint8_t format[WAVE_MAX_FMT_BYTES];
    if (size < WAVE_MIN_FMT_BYTES || size > WAVE_MAX_FMT_BYTES || !read_exact(wave->file, format, size))
        return fail(name, "bad fmt chunk");
    uint32_t tag = read_le(format, 2);
    const uint32_t container_bits = read_le(format + 14, 2);
    wave->channels = read_le(format + 2, 2);
    wave->sample_rate = read_le(format + 4, 4);
    wave->bits_per_sample = container_bits;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < WAVE_MIN_EXTENSIBLE_BYTES) return fail(name, "not integer PCM");
        const uint32_t valid_bits = read_le(format + 18, 2);
        if (valid_bits != 0) wave->bits_per_sample = valid_bits;
        tag = read_le(format + 24, 2);  // the sub-format GUID's first two bytes
    }
    if (tag != WAVE_FORMAT_PCM) return fail(name, "not integer PCM");
    wave->bytes_per_sample = (container_bits + 7) / 8;
    if (wave->bits_per_sample == 0 || wave->bits_per_sample > 8 * wave->bytes_per_sample)
        return fail(name, "bad sample size");
    if (size & 1) skip_bytes(wave->file, 1);
    return 0;
}

}  // namespace

uint32_t read_le(const uint8_t* bytes, int n) {
    uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

int open_wave(WaveReader* wave, const char* name) {
    *wave = WaveReader{};
    if (std::strcmp(name, "-") == 0) {
        wave->file = stdin;
        platform_set_binary(stdin);
    } else {
        wave->file = platform_open_file(name, "rb");
        if (!wave->file) return fail(name, platform_error_text(errno));
    }

    uint8_t header[RIFF_HEADER_BYTES];
    if (!read_exact(wave->file, header, RIFF_HEADER_BYTES) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return fail(name, "not a WAVE or FLAC file");

    for (;;) {
        uint8_t chunk[CHUNK_HEADER_BYTES];
        if (!read_exact(wave->file, chunk, CHUNK_HEADER_BYTES)) return fail(name, "no fmt chunk before the data");
        const uint32_t size = read_le(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (read_format(wave, name, size) != 0) return 1;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (wave->bytes_per_sample == 0) return fail(name, "no fmt chunk before the data");
            const uint64_t frame_bytes = uint64_t(wave->channels) * wave->bytes_per_sample;
            if (size == 0 || size == DATA_SIZE_UNKNOWN)
                wave->length_unknown = 1;
            else if (frame_bytes > 0)
                wave->total_frames = size / frame_bytes;
            return 0;
        } else {
            skip_bytes(wave->file, uint64_t(size) + (size & 1));
        }
    }
}

void close_wave(WaveReader* wave) {
    if (wave->file && wave->file != stdin) std::fclose(wave->file);
    wave->file = nullptr;
}
