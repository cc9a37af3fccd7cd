// Laying out a FLAC stream's metadata from a fuzzer's input, shared by the targets that
// open FLAC files: an optional ID3v2 tag, "fLaC", then blocks whose types, lengths and
// last-block flags come from the input and whose payloads are the bytes that follow, so
// that random bytes reach the block walk and every check on a block's contents.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz_input.h"

// With sane_streaminfo the first block is a STREAMINFO an opener accepts (44100 Hz,
// 2 channels, 16 bits, a total drawn from the input), so the later blocks are reached.
inline std::vector<uint8_t> take_flac_layout(FuzzInput* in, bool sane_streaminfo) {
    std::vector<uint8_t> stream;
    if (take_range(in, 0, 7) == 0) {
        const uint8_t id3[10] = {'I', 'D', '3', 4, 0, take_byte(in), 0, 0, 0, uint8_t(take_range(in, 0, 40))};
        stream.insert(stream.end(), id3, id3 + 10);
        stream.resize(stream.size() + id3[9]);
    }
    const char marker[4] = {'f', 'L', 'a', 'C'};
    stream.insert(stream.end(), marker, marker + 4);
    static const uint8_t TYPES[] = {0, 1, 2, 3, 4, 5, 6, 9, 127, 0};
    const uint32_t blocks = take_range(in, 1, 8);
    for (uint32_t b = 0; b < blocks && (in->size > 0 || b == 0); ++b) {
        const bool last = b + 1 == blocks;
        if (b == 0 && sane_streaminfo) {
            const uint32_t total = take_range(in, 0, 1u << 24);
            const uint8_t streaminfo[38] = {uint8_t(last ? 0x80 : 0),
                                            0,
                                            0,
                                            34,
                                            0x10,
                                            0,
                                            0x10,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0x0A,
                                            0xC4,
                                            0x42,
                                            0xF0,
                                            uint8_t(total >> 24),
                                            uint8_t(total >> 16),
                                            uint8_t(total >> 8),
                                            uint8_t(total)};
            stream.insert(stream.end(), streaminfo, streaminfo + 38);
            continue;
        }
        const uint8_t type = TYPES[take_range(in, 0, 9)];
        const uint32_t length = type == 0 && take_flag(in) ? 34 : take_range(in, 0, 400);
        stream.push_back(uint8_t((last ? 0x80 : 0) | type));
        stream.push_back(uint8_t(length >> 16));
        stream.push_back(uint8_t(length >> 8));
        stream.push_back(uint8_t(length));
        for (uint32_t i = 0; i < length && in->size > 0; ++i) stream.push_back(take_byte(in));
    }
    stream.insert(stream.end(), in->data, in->data + in->size);
    return stream;
}
