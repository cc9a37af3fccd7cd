// Fuzz target: opening a FLAC stream and listing its metadata. The input's bytes lay out
// a stream (an optional ID3v2 tag, "fLaC", then blocks whose types, lengths and flags come
// from the input, their payloads from the bytes that follow), so that random bytes reach
// the block walk and the listing's bound checks. Listing must never read out of bounds.
#include <vector>

#include "commands/commands.h"
#include "fuzz_input.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    std::vector<uint8_t> stream;
    if (take_range(&in, 0, 7) == 0) {
        const uint8_t id3[10] = {'I', 'D', '3', 4, 0, take_byte(&in), 0, 0, 0, uint8_t(take_range(&in, 0, 40))};
        stream.insert(stream.end(), id3, id3 + 10);
        stream.resize(stream.size() + id3[9]);
    }
    const char marker[4] = {'f', 'L', 'a', 'C'};
    stream.insert(stream.end(), marker, marker + 4);
    static const uint8_t TYPES[] = {0, 1, 2, 3, 4, 5, 6, 9, 127, 0};
    const uint32_t blocks = take_range(&in, 1, 8);
    for (uint32_t b = 0; b < blocks && in.size > 0; ++b) {
        const uint8_t type = TYPES[take_range(&in, 0, 9)];
        const uint32_t length = type == 0 && take_flag(&in) ? 34 : take_range(&in, 0, 400);
        stream.push_back(uint8_t((b + 1 == blocks ? 0x80 : 0) | type));
        stream.push_back(uint8_t(length >> 16));
        stream.push_back(uint8_t(length >> 8));
        stream.push_back(uint8_t(length));
        for (uint32_t i = 0; i < length && in.size > 0; ++i) stream.push_back(take_byte(&in));
    }
    stream.insert(stream.end(), in.data, in.data + in.size);
    const MemoryFile file(stream.data(), stream.size());
    if (file.ok()) list_file(file.name().c_str());
    return 0;
}
