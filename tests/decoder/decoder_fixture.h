// Test-side setup of a Decoder over a FLAC stream held in memory, and a small bit writer
// for building frames by hand.
//
// open_memory_flac parses "fLaC" and the metadata block headers just enough to fill
// StreamInfo, installs read and seek callbacks over the bytes (optionally handing out at
// most `chunk` bytes per read), sets audio_offset and stream_length and hands over a
// sample area, as the real opener does. The frame builder writes headers with a correct
// CRC-8 and frames with a correct CRC-16, so a test can then break exactly one thing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/crc.h"
#include "common/format.h"
#include "decoder/decoder.h"
#include "decoder/frame_header.h"

struct MemoryInput {
    std::string bytes;
    size_t position = 0;
    size_t chunk = 0;  // bytes per read at most; 0 = as many as asked
    size_t reads = 0;  // read calls made
};

inline size_t memory_read(void* user, uint8_t* destination, size_t maximum) {
    MemoryInput* input = static_cast<MemoryInput*>(user);
    ++input->reads;
    size_t count = input->position < input->bytes.size() ? input->bytes.size() - input->position : 0;
    if (count > maximum) count = maximum;
    if (input->chunk != 0 && count > input->chunk) count = input->chunk;
    std::memcpy(destination, input->bytes.data() + input->position, count);
    input->position += count;
    return count;
}

inline int memory_seek(void* user, uint64_t offset) {
    MemoryInput* input = static_cast<MemoryInput*>(user);
    if (offset > input->bytes.size()) return 1;
    input->position = size_t(offset);
    return 0;
}

struct MemoryDecoder {
    MemoryInput input;
    std::unique_ptr<Decoder> decoder = std::make_unique<Decoder>();
    std::vector<uint64_t> area;
    Decoder* operator->() { return decoder.get(); }
    Decoder* get() { return decoder.get(); }
};

inline uint64_t be_value(const std::string& bytes, size_t at, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// Returns 0, or DECODE_UNSUPPORTED when the metadata cannot be parsed, or the status of
// decoder_set_sample_area.
inline int32_t open_memory_flac(MemoryDecoder* m, const std::string& bytes,
                                uint32_t check_flags = CHECK_CRC | CHECK_MD5, size_t chunk = 0, bool seekable = true) {
    Decoder* d = m->decoder.get();
    std::memset(static_cast<void*>(d), 0, sizeof(Decoder));
    m->input.bytes = bytes;
    m->input.chunk = chunk;
    if (bytes.size() < 8 || bytes.compare(0, 4, "fLaC") != 0) return DECODE_UNSUPPORTED;
    size_t at = 4;
    bool last = false;
    while (!last) {
        if (at + 4 > bytes.size()) return DECODE_UNSUPPORTED;
        const uint8_t flags = uint8_t(bytes[at]);
        const size_t length = size_t(be_value(bytes, at + 1, 3));
        last = (flags & 0x80) != 0;
        at += 4;
        if (at + length > bytes.size()) return DECODE_UNSUPPORTED;
        if ((flags & 0x7F) == 0) {
            StreamInfo& info = d->info;
            info.min_block_size = uint16_t(be_value(bytes, at, 2));
            info.max_block_size = uint16_t(be_value(bytes, at + 2, 2));
            info.min_frame_size = uint32_t(be_value(bytes, at + 4, 3));
            info.max_frame_size = uint32_t(be_value(bytes, at + 7, 3));
            const uint64_t packed = be_value(bytes, at + 10, 8);
            info.sample_rate = uint32_t(packed >> 44);
            info.channels = uint8_t(((packed >> 41) & 7) + 1);
            info.bits_per_sample = uint8_t(((packed >> 36) & 31) + 1);
            info.total_samples = packed & ((uint64_t(1) << 36) - 1);
            std::memcpy(info.md5, bytes.data() + at + 18, 16);
        }
        at += length;
    }
    d->audio_offset = at;
    d->stream_length = seekable ? bytes.size() : 0;
    d->read = memory_read;
    d->seek = seekable ? memory_seek : nullptr;
    d->user = &m->input;
    d->check_flags = check_flags;
    d->cur = d->end = d->buffer;
    d->buffer_offset = at;
    m->input.position = at;
    m->area.assign((decoder_sample_area_bytes(&d->info) + 7) / 8 + 1, 0);
    return decoder_set_sample_area(d, m->area.data(), m->area.size() * 8);
}

// Where each frame of a fixed-blocking stream begins (the accepted headers numbered 0,
// 1, 2, ... in turn, `block` samples apart), followed by the stream's length.
inline std::vector<size_t> frame_starts(const std::string& stream, uint32_t block) {
    MemoryDecoder m;
    std::vector<size_t> starts;
    if (open_memory_flac(&m, stream) != 0) return starts;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (size_t at = size_t(m->audio_offset); at + MAX_FRAME_HEADER_LENGTH <= stream.size(); ++at) {
        uint64_t first = 0;
        if (parse_header_at(m.get(), bytes + at, &first) && first == starts.size() * block) starts.push_back(at);
    }
    starts.push_back(stream.size());
    return starts;
}

// What a whole decode delivered: interleaved samples, and every nonzero status with the
// sample number the decoder named for it.
struct DecodeResult {
    std::vector<int32_t> samples;
    std::vector<std::pair<int32_t, uint64_t>> statuses;
    uint64_t first_sample = ~uint64_t(0);  // of the first delivered block
};

// Decodes to the end of the stream (at most `call_limit` calls, against endless loops).
inline DecodeResult decode_all(Decoder* d, size_t call_limit = 1000000) {
    DecodeResult result;
    for (size_t call = 0; call < call_limit; ++call) {
        const int32_t n = decoder_read_frame(d);
        if (n == 0) break;
        if (n < 0) {
            result.statuses.emplace_back(n, d->output_first_sample);
            if (n == DECODE_ERROR || n == DECODE_READ_ERROR) break;
            continue;
        }
        if (result.first_sample == ~uint64_t(0)) result.first_sample = d->output_first_sample;
        for (int32_t s = 0; s < n; ++s) {
            for (uint32_t c = 0; c < d->info.channels; ++c) result.samples.push_back(d->output[c][s]);
        }
    }
    return result;
}

// MSB-first bit writer for hand-built frames.
struct BitSink {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;  // bits in `partial`
    uint32_t partial = 0;

    void put(uint64_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            partial = partial << 1 | uint32_t((value >> i) & 1);
            if (++pending == 8) {
                bytes.push_back(uint8_t(partial));
                pending = 0;
                partial = 0;
            }
        }
    }
    void put_signed(int64_t value, uint32_t bits) { put(uint64_t(value), bits); }
    void put_unary(uint32_t zeros) {
        for (uint32_t i = 0; i < zeros; ++i) put(0, 1);
        put(1, 1);
    }
    void put_rice(int32_t value, uint32_t k) {
        const uint32_t folded = value >= 0 ? uint32_t(value) << 1 : (uint32_t(-(value + 1)) << 1) | 1;
        put_unary(folded >> k);
        put(folded & ((uint64_t(1) << k) - 1), k);
    }
    void align() {
        while (pending != 0) put(0, 1);
    }
    std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// Header fields of a hand-built frame; codes as RFC 9639 section 9.1 numbers them.
struct HeaderSpec {
    bool variable = false;
    uint32_t block_size_code = 0;  // 0: derived from block_size (6 or 7 with extra bytes)
    uint32_t block_size = 16;
    uint32_t sample_rate_code = 9;  // 44.1 kHz
    uint32_t assignment = 1;        // stereo, independent
    uint32_t sample_size_code = 4;  // 16 bits
    uint64_t number = 0;            // frame or sample number
};

// UTF-8-like coded number of RFC 9639 section 9.1.5.
inline void put_coded_number(BitSink* sink, uint64_t number) {
    if (number < 0x80) return sink->put(number, 8);
    uint32_t length = 2;
    while (length < 7 && number >= (uint64_t(1) << (5 * length + 1))) ++length;
    const uint32_t first_bits = length == 7 ? 0 : 7 - length;
    const uint64_t lead = length == 7 ? 0xFE : (0xFF00u >> length) & 0xFF;
    sink->put(lead | ((number >> (6 * (length - 1))) & ((1u << first_bits) - 1)), 8);
    for (uint32_t i = length - 1; i-- > 0;) sink->put(0x80 | ((number >> (6 * i)) & 0x3F), 8);
}

// Writes the frame header with its CRC-8 into a fresh sink.
inline BitSink frame_header(const HeaderSpec& h) {
    BitSink sink;
    sink.put(0xFFF8 | (h.variable ? 1 : 0), 16);
    uint32_t code = h.block_size_code;
    if (code == 0) code = h.block_size <= 256 ? 6 : 7;
    sink.put(code, 4);
    sink.put(h.sample_rate_code, 4);
    sink.put(h.assignment, 4);
    sink.put(h.sample_size_code, 3);
    sink.put(0, 1);
    put_coded_number(&sink, h.number);
    if (code == 6) sink.put(h.block_size - 1, 8);
    if (code == 7) sink.put(h.block_size - 1, 16);
    // Codes 12 to 14 all say 44 kHz (44000 Hz), in kHz, Hz and tens of Hz.
    if (h.sample_rate_code == 12) sink.put(44, 8);
    if (h.sample_rate_code == 13) sink.put(44000, 16);
    if (h.sample_rate_code == 14) sink.put(4400, 16);
    uint8_t crc = 0;
    for (uint8_t b : sink.bytes) crc = crc8_update(crc, b);
    sink.put(crc, 8);
    return sink;
}

// Pads to a byte and appends the CRC-16 of everything in the sink.
inline std::string finish_frame(BitSink sink) {
    sink.align();
    const uint16_t crc = crc16_update(0, sink.bytes.data(), sink.bytes.size());
    sink.put(crc, 16);
    return sink.str();
}

// "fLaC" and a STREAMINFO block (the only, last block) for hand-built streams.
inline std::string stream_start(uint32_t channels, uint32_t bits, uint32_t max_block_size, uint64_t total_samples = 0,
                                uint32_t min_block_size = 16, uint32_t sample_rate = 44100) {
    BitSink s;
    s.put(min_block_size, 16);
    s.put(max_block_size, 16);
    s.put(0, 24);
    s.put(0, 24);
    s.put(sample_rate, 20);
    s.put(channels - 1, 3);
    s.put(bits - 1, 5);
    s.put(total_samples, 36);
    for (int i = 0; i < 16; ++i) s.put(0, 8);
    return std::string("fLaC") + char(0x80) + std::string("\0\0\x22", 3) + s.str();
}
