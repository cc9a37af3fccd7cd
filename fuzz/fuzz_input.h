// Drawing parameters from a fuzzer's input bytes: every target takes its settings (flags,
// sizes, choices) from the front of the input and treats the rest as the data under test,
// so that one input always replays the same way.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzInput {
    const uint8_t* data;
    size_t size;
};

// The next byte, or 0 once the input is used up.
inline uint8_t take_byte(FuzzInput* in) {
    if (in->size == 0) return 0;
    --in->size;
    return *in->data++;
}

// A value in [low, high], from as many bytes as the range needs.
inline uint32_t take_range(FuzzInput* in, uint32_t low, uint32_t high) {
    const uint32_t span = high - low;
    uint32_t value = 0;
    for (uint32_t reach = span; reach != 0; reach >>= 8) value = value << 8 | take_byte(in);
    return span == UINT32_MAX ? value : low + value % (span + 1);
}

inline bool take_flag(FuzzInput* in) { return (take_byte(in) & 1) != 0; }

// The libFuzzer entry point every target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
