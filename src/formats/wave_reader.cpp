#include "formats/wave_reader.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "console/console.h"
#include "formats/pcm_container.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t SKIP_PIECE_BYTES = 4096;
constexpr uint32_t CHUNK_HEADER_BYTES = 8;
constexpr uint32_t DATA_SIZE_UNKNOWN = 0xFFFFFFFF;
// ds64 (EBU Tech 3306): riffSize, dataSize and sampleCount (64 bits each), then the
// length of a table of 12-byte entries (chunk identifier, 64-bit size) for any other
// chunk whose 32-bit size field says 0xFFFFFFFF.
constexpr uint32_t DS64_FIXED_BYTES = 28;
constexpr uint32_t DS64_ENTRY_BYTES = 12;
constexpr uint32_t DS64_KEPT_ENTRIES = 8;  // a real file has none or one; the rest are skipped

struct Ds64 {
    bool present;
    uint64_t data_size;
    uint32_t entry_count;
    uint8_t entry_ids[DS64_KEPT_ENTRIES][4];
    uint64_t entry_sizes[DS64_KEPT_ENTRIES];
};

int read_ds64(FILE* file, const char* name, uint32_t size, Ds64* ds64) {
    uint8_t fixed[DS64_FIXED_BYTES];
    if (size < DS64_FIXED_BYTES || !read_exact(file, fixed, DS64_FIXED_BYTES))
        return reader_fail(name, "bad ds64 chunk");
    const uint32_t table_length = read_le(fixed + 24, 4);
    if (uint64_t(table_length) * DS64_ENTRY_BYTES > size - DS64_FIXED_BYTES) return reader_fail(name, "bad ds64 chunk");
    *ds64 = Ds64{};
    ds64->present = true;
    ds64->data_size = read_le64(fixed + 8);
    for (uint32_t i = 0; i < table_length; ++i) {
        uint8_t entry[DS64_ENTRY_BYTES];
        if (!read_exact(file, entry, DS64_ENTRY_BYTES)) return reader_fail(name, "bad ds64 chunk");
        if (ds64->entry_count == DS64_KEPT_ENTRIES) continue;
        std::memcpy(ds64->entry_ids[ds64->entry_count], entry, 4);
        ds64->entry_sizes[ds64->entry_count++] = read_le64(entry + 4);
    }
    const uint64_t rest = size - DS64_FIXED_BYTES - uint64_t(table_length) * DS64_ENTRY_BYTES;
    return skip_chunk(file, rest, size & 1) ? 0 : reader_fail(name, "bad ds64 chunk");
}

// The size of a chunk other than data in an RF64 file: its own field, unless that says
// 0xFFFFFFFF and the ds64 table has the chunk.
uint64_t rf64_chunk_size(const Ds64& ds64, const uint8_t* chunk_header, uint32_t size) {
    if (size != DATA_SIZE_UNKNOWN) return size;
    for (uint32_t i = 0; i < ds64.entry_count; ++i) {
        if (std::memcmp(ds64.entry_ids[i], chunk_header, 4) == 0) return ds64.entry_sizes[i];
    }
    return size;
}

// The rest of a regular file from its position; UINT64_MAX when that cannot be known
// (a pipe, a terminal).
uint64_t bytes_left(FILE* file) {
    const int64_t position = platform_tell(file);
    if (position < 0 || platform_seek_end(file) != 0) return UINT64_MAX;
    const int64_t end = platform_tell(file);
    if (platform_seek(file, uint64_t(position)) != 0 || end < position) return UINT64_MAX;
    return uint64_t(end - position);
}

bool printable_id(const uint8_t id[4]) {
    for (int i = 0; i < 4; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    }
    return true;
}

// True when a regular file holds, from its position to its end, one or more RIFF
// chunks and nothing else: each a printable 4-byte identifier, a 32-bit size, the body
// and a pad byte after an odd body (the last chunk's may be missing). The position is
// kept. False for anything else, and for an input that cannot be measured.
bool rest_is_chunks(FILE* file) {
    const int64_t start = platform_tell(file);
    const uint64_t left = bytes_left(file);
    if (start < 0 || left == UINT64_MAX || left == 0) return false;
    bool chunks = true;
    for (uint64_t at = 0; chunks && at < left;) {
        uint8_t header[CHUNK_HEADER_BYTES];
        chunks = left - at >= CHUNK_HEADER_BYTES && platform_seek(file, uint64_t(start) + at) == 0 &&
                 read_exact(file, header, CHUNK_HEADER_BYTES) && printable_id(header);
        if (!chunks) break;
        const uint64_t size = read_le(header + 4, 4);
        at += CHUNK_HEADER_BYTES + size + (size & 1);
        chunks = at <= left || (at == left + 1 && (size & 1));
    }
    return platform_seek(file, uint64_t(start)) == 0 && chunks;
}

}  // namespace

int reader_fail(const char* name, const char* text) {
    print_to(stderr, "%s: %s\n", name, text);
    return 1;
}

bool read_exact(FILE* file, uint8_t* bytes, size_t count) { return std::fread(bytes, 1, count, file) == count; }

bool skip_chunk(FILE* file, uint64_t size, uint64_t pad) {
    return size <= UINT64_MAX - pad && skip_bytes(file, size + pad);
}

bool skip_bytes(FILE* file, uint64_t size) {
    uint8_t scratch[SKIP_PIECE_BYTES];
    while (size > 0) {
        const size_t piece = size < SKIP_PIECE_BYTES ? size_t(size) : SKIP_PIECE_BYTES;
        if (std::fread(scratch, 1, piece, file) != piece) return false;
        size -= piece;
    }
    return true;
}

int read_format_body(WaveReader* wave, const char* name, uint32_t size) {
    uint8_t format[WAVE_MAX_FMT_BYTES];
    if (size < WAVE_MIN_FMT_BYTES || size > WAVE_MAX_FMT_BYTES || !read_exact(wave->file, format, size))
        return reader_fail(name, "bad fmt chunk");
    return parse_format_body(wave, name, format, size);
}

int parse_format_body(WaveReader* wave, const char* name, const uint8_t* format, uint32_t size) {
    if (size < WAVE_MIN_FMT_BYTES || size > WAVE_MAX_FMT_BYTES) return reader_fail(name, "bad fmt chunk");
    uint32_t tag = read_le(format, 2);
    const uint32_t container_bits = read_le(format + 14, 2);
    wave->channels = read_le(format + 2, 2);
    wave->sample_rate = read_le(format + 4, 4);
    wave->bits_per_sample = container_bits;
    wave->channel_mask = 0;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < WAVE_MIN_EXTENSIBLE_BYTES) return reader_fail(name, "not integer PCM");
        const uint32_t valid_bits = read_le(format + 18, 2);
        if (valid_bits != 0) wave->bits_per_sample = valid_bits;
        wave->channel_mask = read_le(format + 20, 4);
        tag = read_le(format + 24, 2);  // the sub-format GUID's first two bytes
    }
    if (tag != WAVE_FORMAT_PCM) return reader_fail(name, "not integer PCM");
    wave->bytes_per_sample = (container_bits + 7) / 8;
    if (wave->bits_per_sample == 0 || wave->bits_per_sample > 8 * wave->bytes_per_sample)
        return reader_fail(name, "bad sample size");
    return 0;
}

// RIFF/WAVE, and with rf64 set its 64-bit forms RF64 and BW64, whose ds64 chunk holds
// the sizes that do not fit the 32-bit fields.
int read_riff_header(WaveReader* wave, const char* name, bool rf64) {
    Ds64 ds64{};
    for (;;) {
        uint8_t chunk[CHUNK_HEADER_BYTES];
        if (!read_exact(wave->file, chunk, CHUNK_HEADER_BYTES))
            return reader_fail(name, "no fmt chunk before the data");
        const uint32_t size = read_le(chunk + 4, 4);
        if (rf64 && std::memcmp(chunk, "ds64", 4) == 0) {
            if (read_ds64(wave->file, name, size, &ds64) != 0) return 1;
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (read_format_body(wave, name, size) != 0) return 1;
            if (size & 1) skip_bytes(wave->file, 1);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (wave->bytes_per_sample == 0) return reader_fail(name, "no fmt chunk before the data");
            uint64_t data_size = size;
            if (rf64 && size == DATA_SIZE_UNKNOWN && ds64.present) {
                data_size = ds64.data_size;
                wave->length_unknown = data_size == 0;  // a writer that streams leaves ds64 zero
            } else {
                wave->length_unknown = size == 0 || size == DATA_SIZE_UNKNOWN;
            }
            // A writer that streams leaves the size 0 and its samples run to the end; a
            // file whose size 0 is followed by nothing but chunks holds no samples.
            if (data_size == 0 && wave->file != stdin && rest_is_chunks(wave->file)) wave->length_unknown = 0;
            const uint64_t frame_bytes = uint64_t(wave->channels) * wave->bytes_per_sample;
            if (!wave->length_unknown && frame_bytes > 0) wave->total_frames = data_size / frame_bytes;
            return 0;
        } else if (rf64) {
            const uint64_t skipped = rf64_chunk_size(ds64, chunk, size);
            if (!skip_chunk(wave->file, skipped, skipped & 1))
                return reader_fail(name, "a chunk runs past the end of the file");
        } else {
            skip_chunk(wave->file, size, size & 1);
        }
    }
}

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
        if (!wave->file) return reader_fail(name, platform_error_text(errno));
    }

    uint8_t header[CONTAINER_SIGNATURE_BYTES];
    if (!read_exact(wave->file, header, CONTAINER_SIGNATURE_BYTES)) return reader_fail(name, "not a WAVE or FLAC file");
    const bool wave_form = std::memcmp(header + 8, "WAVE", 4) == 0;
    if (std::memcmp(header, "RIFF", 4) == 0 && wave_form) {
        wave->container = "WAVE";
        return read_riff_header(wave, name, false);
    }
    int result = 1;
    if ((std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0) && wave_form) {
        wave->container = header[0] == 'R' ? "RF64" : "BW64";
        result = read_riff_header(wave, name, true);
    } else if (std::memcmp(header, "riff", 4) == 0) {
        wave->container = "Wave64";
        result = read_wave64_header(wave, name, header);
    } else if (std::memcmp(header, "FORM", 4) == 0 &&
               (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0)) {
        const bool aifc = header[11] == 'C';
        wave->container = aifc ? "AIFF-C" : "AIFF";
        result = read_aiff_header(wave, name, aifc);
    } else {
        return reader_fail(name, "not a WAVE or FLAC file");
    }
    if (result != 0 || wave->length_unknown) return result;
    // Sizes of 64 bits can promise far more than a file holds: a file cut short is
    // refused here, before anything is written, rather than when its data runs out.
    const uint64_t frame_bytes = uint64_t(wave->channels) * wave->bytes_per_sample;
    const uint64_t left = wave->file == stdin ? UINT64_MAX : bytes_left(wave->file);
    const bool runs_past = left != UINT64_MAX && wave->total_frames * frame_bytes > left;
    if (runs_past) return reader_fail(name, "the sample data runs past the end of the file");
    if (left != UINT64_MAX) return 0;
    // A pipe cannot be measured. A length beyond anything FLAC holds is then read
    // through, as far as FLAC's limit: an input that ends first is cut short like a
    // file, and one that reaches the limit is a format FLAC does not take.
    if (wave->total_frames >= MAX_TOTAL_SAMPLES && !skip_bytes(wave->file, MAX_TOTAL_SAMPLES * frame_bytes))
        return reader_fail(name, "the sample data runs past the end of the file");
    return 0;
}

void normalise_samples(const WaveReader* wave, uint8_t* bytes, size_t sample_count) {
    const uint32_t width = wave->bytes_per_sample;
    if (width == 1) {
        if (wave->signed_bytes) {
            for (size_t i = 0; i < sample_count; ++i) bytes[i] ^= 0x80;
        }
        return;
    }
    if (!wave->big_endian) return;
    for (size_t i = 0; i < sample_count; ++i, bytes += width) {
        for (uint32_t low = 0, high = width - 1; low < high; ++low, --high) {
            const uint8_t byte = bytes[low];
            bytes[low] = bytes[high];
            bytes[high] = byte;
        }
    }
}

void close_wave(WaveReader* wave) {
    if (wave->file && wave->file != stdin) std::fclose(wave->file);
    wave->file = nullptr;
}
