// The stream decoder: one frame per call, stereo undo, seek trimming and the MD5 of the
// audio (RFC 9639 sections 9 and 8.2).
#include <bit>
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/decoder.h"
#include "decoder/frame_header.h"
#include "decoder/subframe.h"

namespace {

bool is_side_channel(uint32_t assignment, uint32_t channel) {
    return (assignment == ASSIGNMENT_LEFT_SIDE && channel == 1) ||
           (assignment == ASSIGNMENT_SIDE_RIGHT && channel == 0) || (assignment == ASSIGNMENT_MID_SIDE && channel == 1);
}

// Left and right from the decorrelated pair, in place, in wrapping 32-bit arithmetic.
void undo_stereo(int32_t* channel0, int32_t* channel1, uint32_t count, uint32_t assignment) {
    if (assignment == ASSIGNMENT_LEFT_SIDE) {
        for (uint32_t n = 0; n < count; ++n) channel1[n] = int32_t(uint32_t(channel0[n]) - uint32_t(channel1[n]));
    } else if (assignment == ASSIGNMENT_SIDE_RIGHT) {
        for (uint32_t n = 0; n < count; ++n) channel0[n] = int32_t(uint32_t(channel0[n]) + uint32_t(channel1[n]));
    } else {
        for (uint32_t n = 0; n < count; ++n) {
            const int32_t side = channel1[n];
            const uint32_t mid = uint32_t(channel0[n]) << 1 | (uint32_t(side) & 1);
            channel0[n] = int32_t(mid + uint32_t(side)) >> 1;
            channel1[n] = int32_t(mid - uint32_t(side)) >> 1;
        }
    }
}

// The same for 32-bit stereo, whose side channel holds 64-bit values. Results are 32-bit,
// written into place n of each array in increasing n: a 64-bit side value is read before
// the 32-bit results overwrite its bytes.
void undo_stereo_wide(int32_t* channel0, int32_t* channel1, uint32_t count, uint32_t assignment) {
    uint8_t* const bytes0 = reinterpret_cast<uint8_t*>(channel0);
    uint8_t* const bytes1 = reinterpret_cast<uint8_t*>(channel1);
    uint8_t* const side_bytes = assignment == ASSIGNMENT_SIDE_RIGHT ? bytes0 : bytes1;
    for (uint32_t n = 0; n < count; ++n) {
        int64_t side;
        std::memcpy(&side, side_bytes + size_t(n) * 8, sizeof side);
        int32_t left, right;
        if (assignment == ASSIGNMENT_LEFT_SIDE) {
            std::memcpy(&left, bytes0 + size_t(n) * 4, 4);
            right = int32_t(uint32_t(left) - uint32_t(uint64_t(side)));
        } else if (assignment == ASSIGNMENT_SIDE_RIGHT) {
            std::memcpy(&right, bytes1 + size_t(n) * 4, 4);
            left = int32_t(uint32_t(uint64_t(side)) + uint32_t(right));
        } else {
            int32_t mid;
            std::memcpy(&mid, bytes0 + size_t(n) * 4, 4);
            const uint64_t m = uint64_t(int64_t(mid)) << 1 | (uint64_t(side) & 1);
            left = int32_t(uint32_t(uint64_t(int64_t(m + uint64_t(side)) >> 1)));
            right = int32_t(uint32_t(uint64_t(int64_t(m - uint64_t(side)) >> 1)));
        }
        std::memcpy(bytes0 + size_t(n) * 4, &left, 4);
        std::memcpy(bytes1 + size_t(n) * 4, &right, 4);
    }
}

// A frame whose header was read but whose samples are not delivered: notes where they
// would have ended and returns `status`.
int32_t frame_lost(Decoder* d, const FrameHeader& header, int32_t status) {
    d->lost_end = header.first_sample + header.block_size;
    return status;
}

// Frame CRC-16 footer, stereo undo; returns the block size, 0 at the end of the stream,
// DECODE_DAMAGED_FRAME, DECODE_CRC_MISMATCH or DECODE_FORMAT_CHANGED.
int32_t decode_frame(Decoder* d) {
    FrameHeader header;
    const int32_t found = read_frame_header(d, &header);
    if (found == DECODE_FORMAT_CHANGED) return frame_lost(d, header, found);
    if (found <= 0) return found;
    for (uint32_t c = 0; c < header.channel_count; ++c) {
        const uint32_t width = header.bit_depth + (is_side_channel(header.channel_assignment, c) ? 1 : 0);
        const bool ok =
            width <= MAX_BITS_PER_SAMPLE
                ? decode_subframe(d, d->channel_buffers[c], header.block_size, width)
                : decode_subframe_wide(d, reinterpret_cast<int64_t*>(d->channel_buffers[c]), header.block_size);
        if (!ok) {
            d->crc_active = false;
            return ran_past_end(d) ? DECODE_END : frame_lost(d, header, DECODE_DAMAGED_FRAME);
        }
    }
    align_to_byte(d);
    crc_finish_frame(d);
    const uint32_t footer = read_bits(d, 16);
    if (ran_past_end(d)) return DECODE_END;
    if (d->check_crc && footer != d->crc16) return frame_lost(d, header, DECODE_CRC_MISMATCH);
    if (header.channel_assignment > MAX_INDEPENDENT_ASSIGNMENT) {
        if (header.bit_depth == MAX_BITS_PER_SAMPLE) {
            undo_stereo_wide(d->channel_buffers[0], d->channel_buffers[1], header.block_size,
                             header.channel_assignment);
        } else {
            undo_stereo(d->channel_buffers[0], d->channel_buffers[1], header.block_size, header.channel_assignment);
        }
    }
    frame_decoded(d, header);
    return int32_t(header.block_size);
}

// Packs `count` sample frames as Bytes-byte little-endian integers, channels interleaved,
// into the decoder's packing area and queues them for the MD5. Each sample is stored as a
// whole 4-byte word and the position advanced by Bytes; the area has room for the spare
// bytes. Mono and stereo (Channels 1, 2) have their own instances, Channels 0 takes the
// count at run time.
template <uint32_t Bytes, uint32_t Channels>
void md5_add(Decoder* d, uint32_t count) {
    const uint32_t channels = Channels == 0 ? d->info.channels : Channels;
    // The byte stores may alias anything: local copies keep the pointers in registers.
    const int32_t* output[MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) output[c] = d->output[c];
    uint8_t* const pack = d->md5_pack;
    uint8_t* at = pack;
    if constexpr (Bytes == 2 && Channels == 2 && std::endian::native == std::endian::little) {
        // CD audio: one 32-bit word per sample frame, a loop the compiler vectorises.
        for (uint32_t s = 0; s < count; ++s) {
            const uint32_t word = (uint32_t(output[0][s]) & 0xFFFF) | uint32_t(output[1][s]) << 16;
            std::memcpy(at + 4 * size_t(s), &word, 4);
        }
        return md5_queue_bytes(&d->md5_queue, &d->md5_context, pack, 4 * size_t(count));
    }
    for (uint32_t s = 0; s < count; ++s) {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t value = uint32_t(output[c][s]);
            const uint8_t word[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
            std::memcpy(at, word, 4);
            at += Bytes;
        }
    }
    md5_queue_bytes(&d->md5_queue, &d->md5_context, pack, size_t(at - pack));
}

template <uint32_t Bytes>
void md5_add_width(Decoder* d, uint32_t count) {
    switch (d->info.channels) {
        case 1:
            return md5_add<Bytes, 1>(d, count);
        case 2:
            return md5_add<Bytes, 2>(d, count);
        default:
            return md5_add<Bytes, 0>(d, count);
    }
}

void md5_add_samples(Decoder* d, uint32_t count) {
    // STREAMINFO's width, not the frame's, sets the byte count.
    switch ((d->info.bits_per_sample + 7) / 8) {
        case 1:
            return md5_add_width<1>(d, count);
        case 2:
            return md5_add_width<2>(d, count);
        case 3:
            return md5_add_width<3>(d, count);
        default:
            return md5_add_width<4>(d, count);
    }
}

// End of the stream: the MD5 comparison, made once.
int32_t finish_stream(Decoder* d) {
    if ((d->check_flags & CHECK_MD5) == 0 || d->md5_finished) return DECODE_END;
    d->md5_finished = true;
    uint8_t digest[16];
    md5_final(&d->md5_context, digest);
    static const uint8_t UNSET[16] = {};
    if (std::memcmp(d->info.md5, UNSET, 16) != 0 && std::memcmp(d->info.md5, digest, 16) != 0) {
        return DECODE_MD5_MISMATCH;
    }
    return DECODE_END;
}

}  // namespace

int32_t decoder_read_frame(Decoder* d) {
    if (!d || !d->ready) return DECODE_ERROR;
    int32_t n;
    for (;;) {
        n = decode_frame(d);
        md5_queue_flush(&d->md5_queue, &d->md5_context);  // the previous block's bytes, before anything new is queued
        if (n == 0) return finish_stream(d);
        if (n == DECODE_FORMAT_CHANGED) {
            const FrameFormat& f = d->frame_format;
            if (d->format_reported && f.sample_rate == d->reported_format.sample_rate &&
                f.channels == d->reported_format.channels && f.bits_per_sample == d->reported_format.bits_per_sample) {
                continue;  // the rest of a run already reported
            }
            d->format_reported = true;
            d->reported_format = f;
            return n;
        }
        if (n < 0) return n;
        d->format_reported = false;
        for (uint32_t c = 0; c < d->info.channels; ++c) d->output[c] = d->channel_buffers[c];
        if (!d->seek_pending) break;
        // The bisection trusted frame number x max_block_size, which this stream has just
        // shown to be false: count from the first frame instead.
        if (d->seek_bisected && d->counted_positions) {
            if (seek_from_start(d) != 0) return DECODE_READ_ERROR;
            continue;
        }
        if (d->output_first_sample + uint64_t(n) <= d->seek_target) continue;
        d->seek_pending = false;
        if (d->seek_target > d->output_first_sample) {
            const uint32_t skip = uint32_t(d->seek_target - d->output_first_sample);
            for (uint32_t c = 0; c < d->info.channels; ++c) d->output[c] += skip;
            n -= int32_t(skip);
            d->output_first_sample = d->seek_target;
        }
        break;
    }
    if ((d->check_flags & CHECK_MD5) && !d->md5_by_caller) md5_add_samples(d, uint32_t(n));
    return n;
}

void decoder_hash_later(Decoder* d, const uint8_t* bytes, size_t length) {
    md5_queue_bytes(&d->md5_queue, &d->md5_context, bytes, length);
}
