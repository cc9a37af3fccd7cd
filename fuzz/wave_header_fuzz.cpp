// Fuzz target: the PCM readers' header walks (RIFF/WAVE, RF64/BW64, Wave64, AIFF/AIFF-C).
// An input that starts with a container's signature is the file itself (the seeds in
// corpus/wave_header are such files); any other input lays out a file of chunks whose
// identifiers, sizes and format fields come from its bytes, so that random bytes reach
// every check of the format chunks, the 64-bit sizes and the chunk skipping. Opening must
// end, never read out of bounds, and accept only layouts the encoder can read: whole
// samples, and for the containers with 64-bit sizes no more data than the file holds.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/wave_reader.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

void put_le(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}
void put_be(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(uint8_t(value >> (8 * i)));
}
// Byte by byte: GCC 12 takes a range insert into a fresh vector for an overflow.
void put_raw(std::vector<uint8_t>* out, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) out->push_back(bytes[i]);
}
void put_text(std::vector<uint8_t>* out, const char* text, size_t length) {
    put_raw(out, reinterpret_cast<const uint8_t*>(text), length);
}

// A chunk size: mostly the body's own, sometimes 0, all ones or any value.
uint64_t chunk_size(FuzzInput* in, uint64_t body, uint64_t all_ones) {
    switch (take_range(in, 0, 15)) {
        case 0:
            return 0;
        case 1:
            return all_ones;
        case 2:
            return uint64_t(take_range(in, 0, UINT32_MAX)) << 16 | take_range(in, 0, 0xFFFF);
        default:
            return body;
    }
}

// WAVEFORMATEX(TENSIBLE) with fields from the input.
void put_format(FuzzInput* in, std::vector<uint8_t>* file) {
    static const uint32_t TAGS[] = {1, 3, 0xFFFE, 0};
    put_le(file, TAGS[take_range(in, 0, 3)], 2);
    put_le(file, take_range(in, 0, 9), 2);  // channels
    put_le(file, 44100, 4);
    put_le(file, 0, 6);                      // byte rate, block align
    put_le(file, take_range(in, 0, 40), 2);  // container bits
    put_le(file, 22, 2);
    put_le(file, take_range(in, 0, 40), 2);  // valid bits
    put_le(file, take_range(in, 0, 0xFFFF), 4);
    put_le(file, TAGS[take_range(in, 0, 3)], 2);  // sub-format
}

void put_bytes(FuzzInput* in, std::vector<uint8_t>* file, uint64_t count) {
    for (uint64_t i = 0; i < count && i < 64 && in->size > 0; ++i) file->push_back(take_byte(in));
}

// RIFF and RF64: 4-byte identifiers and 32-bit sizes; RF64's ds64 holds 64-bit ones.
void riff_file(FuzzInput* in, std::vector<uint8_t>* file, bool rf64) {
    put_text(file, rf64 ? "RF64" : "RIFF", 4);
    put_le(file, 0, 4);
    put_text(file, "WAVE", 4);
    static const char* IDS[] = {"fmt ", "data", "LIST", "ds64", "JUNK"};
    const uint32_t chunks = take_range(in, 1, 5);
    for (uint32_t c = 0; c < chunks && in->size > 0; ++c) {
        const char* id = IDS[take_range(in, 0, rf64 ? 4 : 3)];
        put_text(file, id, 4);
        if (std::strcmp(id, "fmt ") == 0) {
            put_le(file, uint32_t(chunk_size(in, take_range(in, 0, 48), 0xFFFFFFFF)), 4);
            put_format(in, file);
        } else if (std::strcmp(id, "ds64") == 0) {
            const uint32_t entries = take_range(in, 0, 2);
            put_le(file, uint32_t(chunk_size(in, 28 + 12 * entries, 0xFFFFFFFF)), 4);
            put_le(file, take_range(in, 0, UINT32_MAX), 8);  // RIFF size
            put_le(file, take_range(in, 0, 4096), 8);        // data size
            put_le(file, take_range(in, 0, UINT32_MAX), 8);  // sample count
            put_le(file, entries + take_range(in, 0, 1), 4);
            for (uint32_t e = 0; e < entries; ++e) {
                put_text(file, IDS[take_range(in, 0, 4)], 4);
                put_le(file, take_range(in, 0, 200), 8);
            }
        } else {
            const uint32_t length = take_range(in, 0, 48);
            put_le(file, uint32_t(chunk_size(in, length, 0xFFFFFFFF)), 4);
            put_bytes(in, file, length);
        }
    }
}

// Wave64: GUID identifiers and 64-bit sizes that count the 24-byte header.
void wave64_file(FuzzInput* in, std::vector<uint8_t>* file) {
    static const uint8_t TAIL[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    static const uint8_t RIFF_TAIL[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    put_text(file, "riff", 4);
    put_raw(file, RIFF_TAIL, 12);
    put_le(file, 0, 8);
    put_text(file, "wave", 4);
    put_raw(file, TAIL, 12);
    static const char* IDS[] = {"fmt ", "data", "junk"};
    const uint32_t chunks = take_range(in, 1, 5);
    for (uint32_t c = 0; c < chunks && in->size > 0; ++c) {
        const char* id = IDS[take_range(in, 0, 2)];
        put_text(file, id, 4);
        put_raw(file, TAIL, 12);
        const uint64_t length = id[0] == 'f' ? 40 : take_range(in, 0, 48);
        put_le(file, chunk_size(in, 24 + length, UINT64_MAX), 8);
        if (id[0] == 'f') {
            put_format(in, file);
        } else {
            put_bytes(in, file, length);
        }
        while (take_flag(in) && file->size() % 8 != 0) file->push_back(0);
    }
}

// AIFF and AIFF-C: big-endian chunks; COMM with an 80-bit rate taken whole from the input.
void aiff_file(FuzzInput* in, std::vector<uint8_t>* file) {
    const bool aifc = take_flag(in);
    put_text(file, "FORM", 4);
    put_be(file, 0, 4);
    put_text(file, aifc ? "AIFC" : "AIFF", 4);
    static const char* IDS[] = {"COMM", "SSND", "COMT"};
    static const char* COMPRESSIONS[] = {"NONE", "sowt", "twos", "in24", "in32", "fl32", "ulaw", "raw "};
    const uint32_t chunks = take_range(in, 1, 5);
    for (uint32_t c = 0; c < chunks && in->size > 0; ++c) {
        const char* id = IDS[take_range(in, 0, 2)];
        put_text(file, id, 4);
        if (id[0] == 'C' && id[3] == 'M') {
            put_be(file, uint32_t(chunk_size(in, aifc ? 24 : 18, 0xFFFFFFFF)), 4);
            put_be(file, take_range(in, 0, 9), 2);                        // channels
            put_be(file, take_range(in, 0, 64), 4);                       // sample frames
            put_be(file, take_range(in, 0, 40), 2);                       // bits
            for (int i = 0; i < 10; ++i) file->push_back(take_byte(in));  // rate
            if (aifc) {
                put_text(file, COMPRESSIONS[take_range(in, 0, 7)], 4);
                put_be(file, 0, 2);
            }
        } else if (id[0] == 'S') {
            const uint32_t length = take_range(in, 0, 48);
            put_be(file, uint32_t(chunk_size(in, 8 + length, 0xFFFFFFFF)), 4);
            put_be(file, take_range(in, 0, 12), 4);  // offset
            put_be(file, 0, 4);                      // block size
            put_bytes(in, file, length);
        } else {
            const uint32_t length = take_range(in, 0, 48);
            put_be(file, uint32_t(chunk_size(in, length, 0xFFFFFFFF)), 4);
            put_bytes(in, file, length);
            if (length & 1) file->push_back(0);
        }
    }
}

bool has_signature(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    for (const char* signature : {"RIFF", "RF64", "BW64", "riff", "FORM"}) {
        if (std::memcmp(data, signature, 4) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    std::vector<uint8_t> file;
    if (!has_signature(data, size)) {
        switch (take_range(&in, 0, 3)) {
            case 0:
                riff_file(&in, &file, false);
                break;
            case 1:
                riff_file(&in, &file, true);
                break;
            case 2:
                wave64_file(&in, &file);
                break;
            default:
                aiff_file(&in, &file);
                break;
        }
    }
    put_raw(&file, in.data, in.size);
    const MemoryFile memory(file.data(), file.size());
    if (!memory.ok()) return 0;
    WaveReader wave;
    if (open_wave(&wave, memory.name().c_str()) == 0) {
        const bool sane = wave.bytes_per_sample >= 1 && wave.bits_per_sample >= 1 &&
                          wave.bits_per_sample <= 8 * wave.bytes_per_sample && wave.container != nullptr;
        if (!sane) std::abort();
        // Only RIFF's 32-bit sizes are taken at their word; the others are checked.
        const uint64_t data_bytes = wave.total_frames * wave.channels * wave.bytes_per_sample;
        if (std::strcmp(wave.container, "WAVE") != 0 && !wave.length_unknown && data_bytes > file.size()) std::abort();
        // The samples after the header, turned into the WAVE layout.
        uint8_t samples[4096];
        const size_t frame_bytes = size_t(wave.channels) * wave.bytes_per_sample;
        if (frame_bytes > 0 && frame_bytes <= sizeof samples) {
            const size_t frames = std::fread(samples, frame_bytes, sizeof samples / frame_bytes, wave.file);
            normalise_samples(&wave, samples, frames * wave.channels);
        }
    }
    close_wave(&wave);
    return 0;
}
