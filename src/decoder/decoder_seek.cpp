// Seeking by bisection over the audio bytes, probing for frame headers with
// parse_header_at. The SEEKTABLE is not used: the headers themselves say where each frame
// starts, and the frame loop (decoder_read_frame) skips and trims up to the exact sample.
#include "common/format.h"
#include "decoder/bit_reader.h"
#include "decoder/decoder.h"
#include "decoder/frame_header.h"

namespace {

enum class Probe { FOUND, NOT_FOUND, SEEK_FAILED };

// The first acceptable frame header that starts in [from, before). The decoder's buffer
// serves as scratch; chunks overlap by 15 bytes so that every candidate position has its
// 16 header bytes inside one chunk.
Probe probe(Decoder* d, uint64_t from, uint64_t before, uint64_t* offset, uint64_t* first_sample,
            bool* variable_blocks = nullptr) {
    uint64_t chunk_start = from;
    while (chunk_start < before) {
        if (d->seek(d->user, chunk_start) != 0) return Probe::SEEK_FAILED;
        const size_t count = d->read(d->user, d->buffer, DECODER_BUFFER_BYTES);
        if (count < MAX_FRAME_HEADER_LENGTH || count > DECODER_BUFFER_BYTES) return Probe::NOT_FOUND;
        for (size_t i = 0; chunk_start + i < before && i + MAX_FRAME_HEADER_LENGTH <= count; ++i) {
            if (d->buffer[i] == 0xFF && parse_header_at(d, d->buffer + i, first_sample, variable_blocks)) {
                *offset = chunk_start + i;
                return Probe::FOUND;
            }
        }
        chunk_start += count - (MAX_FRAME_HEADER_LENGTH - 1);
    }
    return Probe::NOT_FOUND;
}

// Whether frame number x max_block_size may be trusted: not in a stream already known to
// vary its block sizes under frame numbers. -1 when the probe for the first frame failed.
int frame_numbers_give_positions(Decoder* d) {
    if (!d->counted_positions) return 1;
    uint64_t offset = 0, first_sample = 0;
    bool variable_blocks = false;
    const Probe found = probe(d, d->audio_offset, d->stream_length, &offset, &first_sample, &variable_blocks);
    if (found == Probe::SEEK_FAILED) return -1;
    return found == Probe::FOUND && variable_blocks ? 1 : 0;
}

}  // namespace

int32_t seek_from_start(Decoder* d) {
    if (d->seek(d->user, d->audio_offset) != 0) return DECODE_READ_ERROR;
    reset_reader(d, d->audio_offset);
    d->seek_bisected = false;
    d->position_known = true;
    d->next_frame_number = 0;
    d->next_first_sample = 0;
    return 0;
}

int32_t decoder_seek(Decoder* d, uint64_t target) {
    if (!d || !d->ready) return DECODE_ERROR;
    if (!d->seek || d->stream_length == 0) return DECODE_READ_ERROR;
    if (d->info.total_samples != 0 && target > d->info.total_samples) return DECODE_ERROR;
    d->check_flags &= ~CHECK_MD5;
    const int arithmetic = frame_numbers_give_positions(d);
    if (arithmetic < 0) return DECODE_READ_ERROR;
    if (arithmetic == 0) {
        // A linear pass: the frame loop counts samples from the first frame on.
        if (seek_from_start(d) != 0) return DECODE_READ_ERROR;
        d->seek_target = target;
        d->seek_pending = true;
        return 0;
    }
    uint64_t lo = d->audio_offset, hi = d->stream_length;
    // Invariant: the frame holding the target starts in [lo, hi).
    while (hi > lo && hi - lo > SEEK_WINDOW) {
        const uint64_t mid = lo + (hi - lo) / 2;
        uint64_t offset = 0, first_sample = 0;
        const Probe found = probe(d, mid, hi, &offset, &first_sample);
        if (found == Probe::SEEK_FAILED) return DECODE_READ_ERROR;
        if (found == Probe::FOUND && first_sample <= target) {
            lo = offset;
        } else {
            hi = mid;
        }
    }
    if (d->seek(d->user, lo) != 0) return DECODE_READ_ERROR;
    reset_reader(d, lo);
    d->seek_bisected = true;
    d->position_known = lo == d->audio_offset;
    d->next_frame_number = 0;
    d->next_first_sample = 0;
    d->seek_target = target;
    d->seek_pending = true;
    return 0;
}
