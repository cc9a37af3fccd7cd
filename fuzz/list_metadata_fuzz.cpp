// Fuzz target: opening a FLAC stream and listing its metadata. The input's bytes lay out
// a stream (flac_layout.h), so that random bytes reach the block walk and the listing's
// bound checks. Listing must never read out of bounds.
#include <vector>

#include "commands/commands.h"
#include "flac_layout.h"
#include "fuzz_input.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    const std::vector<uint8_t> stream = take_flac_layout(&in, take_flag(&in));
    const MemoryFile file(stream.data(), stream.size());
    if (file.ok()) list_file(file.name().c_str());
    return 0;
}
