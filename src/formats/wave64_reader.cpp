// Sony Wave64: the RIFF/WAVE layout with 16-byte GUIDs for chunk identifiers and 64-bit
// little-endian chunk sizes that count the 24-byte chunk header too. Every chunk starts
// on a multiple of 8 bytes. The format chunk's body is WAVE's.
#include <cstring>

#include "formats/pcm_container.h"

namespace {

constexpr uint32_t CHUNK_HEADER_BYTES = WAVE64_GUID_BYTES + 8;
constexpr uint32_t FILE_HEADER_BYTES = CHUNK_HEADER_BYTES + WAVE64_GUID_BYTES;  // riff GUID, size, wave GUID
constexpr uint64_t CHUNK_ALIGNMENT = 8;

// A data chunk whose size is 0 or all ones (or all ones but the top bit, as some
// writers that stream leave it) runs to the end of the input.
bool size_unknown(uint64_t size) { return size == 0 || size >= 0x7FFFFFFFFFFFFFFF; }

uint64_t padding_after(uint64_t size) { return (CHUNK_ALIGNMENT - size % CHUNK_ALIGNMENT) % CHUNK_ALIGNMENT; }

}  // namespace

int read_wave64_header(WaveReader* wave, const char* name, const uint8_t signature[CONTAINER_SIGNATURE_BYTES]) {
    uint8_t header[FILE_HEADER_BYTES];
    std::memcpy(header, signature, CONTAINER_SIGNATURE_BYTES);
    if (!read_exact(wave->file, header + CONTAINER_SIGNATURE_BYTES, FILE_HEADER_BYTES - CONTAINER_SIGNATURE_BYTES) ||
        std::memcmp(header, WAVE64_RIFF_GUID, WAVE64_GUID_BYTES) != 0 ||
        std::memcmp(header + CHUNK_HEADER_BYTES, WAVE64_WAVE_GUID, WAVE64_GUID_BYTES) != 0)
        return reader_fail(name, "not a WAVE or FLAC file");

    for (;;) {
        uint8_t chunk[CHUNK_HEADER_BYTES];
        if (!read_exact(wave->file, chunk, CHUNK_HEADER_BYTES))
            return reader_fail(name, "no fmt chunk before the data");
        const uint64_t size = read_le64(chunk + WAVE64_GUID_BYTES);
        if (std::memcmp(chunk, WAVE64_DATA_GUID, WAVE64_GUID_BYTES) == 0) {
            if (wave->bytes_per_sample == 0) return reader_fail(name, "no fmt chunk before the data");
            wave->length_unknown = size_unknown(size);
            if (!wave->length_unknown && size < CHUNK_HEADER_BYTES) return reader_fail(name, "bad chunk size");
            const uint64_t frame_bytes = uint64_t(wave->channels) * wave->bytes_per_sample;
            if (!wave->length_unknown && frame_bytes > 0)
                wave->total_frames = (size - CHUNK_HEADER_BYTES) / frame_bytes;
            return 0;
        }
        if (size < CHUNK_HEADER_BYTES) return reader_fail(name, "bad chunk size");
        const uint64_t body = size - CHUNK_HEADER_BYTES;
        if (std::memcmp(chunk, WAVE64_FMT_GUID, WAVE64_GUID_BYTES) == 0) {
            // A body beyond 40 bytes is refused as a bad fmt chunk before it is read.
            if (read_format_body(wave, name, body > UINT32_MAX ? UINT32_MAX : uint32_t(body)) != 0) return 1;
            skip_bytes(wave->file, padding_after(size));
        } else if (!skip_chunk(wave->file, body, padding_after(size))) {
            return reader_fail(name, "a chunk runs past the end of the file");
        }
    }
}
