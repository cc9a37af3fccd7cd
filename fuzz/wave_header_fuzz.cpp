// Fuzz target: the WAVE reader's header walk. The input's bytes lay out a RIFF/WAVE file
// of chunks whose identifiers, sizes and format fields come from the input, so that random
// bytes reach every check of the format chunk and the chunk skipping. Opening must end,
// never read out of bounds, and accept only layouts the encoder can read.
#include <cstdlib>
#include <vector>

#include "formats/wave_reader.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

void put_le(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    static const char* IDS[] = {"fmt ", "data", "LIST", "fact"};
    static const uint32_t TAGS[] = {1, 3, 0xFFFE, 0};
    const uint32_t chunks = take_range(&in, 1, 5);
    for (uint32_t c = 0; c < chunks && in.size > 0; ++c) {
        const char* id = IDS[take_range(&in, 0, 3)];
        file.insert(file.end(), id, id + 4);
        uint32_t length = take_range(&in, 0, 48);
        if (take_range(&in, 0, 15) == 0) length = take_flag(&in) ? 0xFFFFFFFF : 0;
        put_le(&file, length, 4);
        if (id[0] == 'f' && id[1] == 'm') {
            put_le(&file, TAGS[take_range(&in, 0, 3)], 2);
            put_le(&file, take_range(&in, 0, 9), 2);  // channels
            put_le(&file, 44100, 4);
            put_le(&file, 0, 6);                       // byte rate, block align
            put_le(&file, take_range(&in, 0, 40), 2);  // container bits
            put_le(&file, 22, 2);
            put_le(&file, take_range(&in, 0, 40), 2);  // valid bits
            put_le(&file, 3, 4);
            put_le(&file, TAGS[take_range(&in, 0, 3)], 2);  // sub-format
        } else {
            for (uint32_t i = 0; i < length && i < 64 && in.size > 0; ++i) file.push_back(take_byte(&in));
        }
    }
    file.insert(file.end(), in.data, in.data + in.size);
    const MemoryFile memory(file.data(), file.size());
    if (!memory.ok()) return 0;
    WaveReader wave;
    if (open_wave(&wave, memory.name().c_str()) == 0) {
        const bool sane = wave.bytes_per_sample >= 1 && wave.bits_per_sample >= 1 &&
                          wave.bits_per_sample <= 8 * wave.bytes_per_sample;
        if (!sane) std::abort();
    }
    close_wave(&wave);
    return 0;
}
