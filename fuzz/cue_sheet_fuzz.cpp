// Fuzz target: CUESHEET blocks from cue sheet files. The input's first two bytes choose the
// length of the CD audio in CD frames of 588 samples (0 to 65535: 0 is a length not known);
// the rest is the sheet's text. build_cuesheet must refuse, or give exactly the RFC 9639
// layout of a CD-DA sheet: catalog digits, lead-in 88200, the CD flag, tracks numbered up
// one at a time on 588-sample offsets that rise and stay before the lead-out, each with
// its indices rising from INDEX 00 or 01 at the track's offset, then the lead-out track
// 170 at the audio's length.
#include <cstdlib>
#include <string>

#include "common/bits.h"
#include "formats/cue_sheet.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

constexpr uint64_t CD_FRAME = 588;

// The layout of a payload of `length` bytes for audio of `total` samples.
bool well_formed(const uint8_t* p, uint32_t length, uint64_t total) {
    if (length < 396 || load_be(p + 128, 8) != 88200 || p[136] != 0x80) return false;
    for (uint32_t i = 0; i < 128; ++i) {
        if (i < 13 ? (p[i] != 0 && (p[i] < '0' || p[i] > '9')) : p[i] != 0) return false;
    }
    const uint32_t tracks = p[395];
    uint64_t at = 396, previous_offset = 0;
    uint32_t previous_number = 0;
    for (uint32_t t = 0; t < tracks; ++t) {
        if (at + 36 > length) return false;
        const uint64_t offset = load_be(p + at, 8);
        const uint32_t number = p[at + 8];
        const uint32_t indices = p[at + 35];
        const bool lead_out = t + 1 == tracks;
        if (offset % CD_FRAME != 0 || (t > 0 && offset <= previous_offset)) return false;
        if (lead_out ? (number != 170 || offset != total || indices != 0)
                     : (number == 0 || number > 99 || offset >= total || indices == 0 ||
                        (t > 0 && number != previous_number + 1)))
            return false;
        previous_number = number;
        at += 36;
        uint64_t previous_index = 0;
        for (uint32_t i = 0; i < indices; ++i) {
            if (at + 12 > length) return false;
            const uint64_t index_offset = load_be(p + at, 8);
            if (index_offset % CD_FRAME != 0 || offset + index_offset >= total) return false;
            if (i == 0 ? (index_offset != 0 || p[at + 8] > 1) : (index_offset <= previous_index)) return false;
            previous_index = index_offset;
            at += 12;
        }
        previous_offset = offset;
    }
    return tracks >= 2 && at == length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    const uint64_t total = uint64_t(take_range(&in, 0, 65535)) * CD_FRAME;
    const MemoryFile file(in.data, in.size);
    if (!file.ok()) return 0;
    const std::string name = file.name();
    const CueAudio audio = {"disc.wav", 44100, 2, 16, total};
    uint32_t length = 0;
    uint8_t* payload = build_cuesheet(name.c_str(), &audio, &length);
    if (!payload) return 0;
    const bool valid = total != 0 && well_formed(payload, length, total);
    delete[] payload;
    if (!valid) std::abort();
    return 0;
}
