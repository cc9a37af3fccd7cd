// The two-thread decode: the decoding thread fills a ring of slots in frame order, the
// calling thread empties it in the same order (see decode_pipeline.h).
#include "commands/decode_pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/md5.h"
#include "formats/wave_writer.h"
#include "platform/platform.h"

namespace {

// The ring holds up to MAX_SLOTS blocks, fewer when the blocks are large, so that it
// stays near WINDOW_BYTES; never fewer than MIN_SLOTS, so that the threads can overlap.
constexpr uint32_t MAX_SLOTS = 16;
constexpr uint32_t MIN_SLOTS = 4;
constexpr size_t WINDOW_BYTES = size_t(4) << 20;

constexpr int CONDITION_SLOT_FREE = 0;    // the decoding thread waits for a slot to fill
constexpr int CONDITION_SLOT_FILLED = 1;  // the calling thread waits for the next frame

struct Slot {
    PipelinedFrame frame;
    uint8_t* output_bytes;  // the block as the output takes it, or null
    uint8_t* md5_bytes;     // the block as the MD5 takes it: output_bytes when they agree, or null
    size_t md5_length;
};

}  // namespace

struct DecodePipeline {
    Decoder* decoder;
    PipelineOutput output;
    uint64_t until;
    uint32_t sample_bytes;  // (bits_per_sample + 7) / 8, the MD5's bytes per sample
    bool check_md5;         // the MD5 is hashed and compared at the end
    uint8_t expected_md5[16];
    Md5Context md5;     // the calling thread's
    bool md5_compared;  // the calling thread's

    Slot slots[MAX_SLOTS];
    uint32_t slot_count;
    uint8_t* memory;  // every slot's bytes

    PlatformLock* lock;
    PlatformThread* thread;
    // Under the lock. filled - taken slots hold frames not yet taken (the one taken last
    // included while the caller holds it); filled and taken only grow. A thread that has
    // to wait sleeps until a few slots are ready (wake_filled, wake_taken: the counts
    // that wake it; 0 while it is awake), so that the threads switch once per few frames,
    // not once per frame, when one of them is the faster.
    uint64_t filled;
    uint64_t taken;
    uint64_t wake_filled;
    uint64_t wake_taken;
    uint32_t batch;           // slots a sleeping thread waits for
    bool holding;             // the caller holds slot taken - 1
    bool stop;                // the caller wants no more frames
    bool ended;               // the decoding thread has delivered its last frame
    PipelinedFrame finished;  // given once the decoding thread has ended and every frame was taken
};

namespace {

// True for statuses after which the one-thread loop reads no further frame.
bool ends_decoding(int32_t status) {
    return status == DECODE_END || status == DECODE_READ_ERROR || status == DECODE_ERROR ||
           status == DECODE_MD5_MISMATCH;
}

// Decodes one frame into the slot, packing a delivered block.
void decode_into(DecodePipeline* p, Slot* slot) {
    Decoder* d = p->decoder;
    const int32_t n = decoder_read_frame(d);
    slot->frame = PipelinedFrame{n,
                                 d->output_first_sample,
                                 d->lost_end,
                                 d->buffer_offset,
                                 d->bytes_skipped,
                                 d->frame_format,
                                 slot->output_bytes};
    slot->md5_length = 0;
    if (n <= 0) return;
    const StreamInfo& info = d->info;
    if (slot->output_bytes) {
        interleave_samples_for_reader(slot->output_bytes, d->output, info.channels, uint32_t(n), info.bits_per_sample,
                                      p->output.unsigned_bytes);
    }
    if (p->check_md5) {
        if (slot->md5_bytes != slot->output_bytes) {
            // Whole little-endian bytes, unshifted and signed: the packing at its own width.
            interleave_samples_for_reader(slot->md5_bytes, d->output, info.channels, uint32_t(n), 8 * p->sample_bytes,
                                          false);
        }
        slot->md5_length = size_t(n) * info.channels * p->sample_bytes;
    }
}

void decoding_thread(void* argument) {
    DecodePipeline* p = static_cast<DecodePipeline*>(argument);
    platform_lock_enter(p->lock);
    for (;;) {
        while (!p->stop && p->filled - p->taken >= p->slot_count) {
            p->wake_taken = p->filled - p->slot_count + p->batch;
            platform_condition_wait(p->lock, CONDITION_SLOT_FREE);
        }
        p->wake_taken = 0;
        if (p->stop) break;
        Slot* slot = &p->slots[p->filled % p->slot_count];
        platform_lock_leave(p->lock);

        decode_into(p, slot);
        const PipelinedFrame& frame = slot->frame;
        const bool last = ends_decoding(frame.status) || (p->until != 0 && frame.status > 0 &&
                                                          frame.first_sample + uint64_t(frame.status) >= p->until);

        platform_lock_enter(p->lock);
        ++p->filled;
        if (p->filled >= p->wake_filled) platform_condition_wake_one(p->lock, CONDITION_SLOT_FILLED);
        if (last) break;
    }
    p->ended = true;
    platform_condition_wake_one(p->lock, CONDITION_SLOT_FILLED);
    platform_lock_leave(p->lock);
}

void free_pipeline(DecodePipeline* p) {
    if (p->lock) platform_lock_destroy(p->lock);
    platform_area_free(p->memory);
    delete p;
}

// Lays the slots out in `memory`; returns the bytes they need (memory null: only counts).
size_t lay_out_slots(DecodePipeline* p, uint8_t* memory, uint32_t slot_count) {
    const StreamInfo& info = p->decoder->info;
    const size_t instants = info.max_block_size;
    const size_t output_bytes = p->output.packed ? instants * info.channels * wave_sample_bytes(&info) : 0;
    // The output's bytes are the MD5's when every sample fills its bytes and keeps its sign.
    const bool shared =
        p->output.packed && info.bits_per_sample % 8 == 0 && !(info.bits_per_sample == 8 && p->output.unsigned_bytes);
    const size_t md5_bytes = p->check_md5 && !shared ? instants * info.channels * p->sample_bytes : 0;
    // Each part a whole number of 64-byte lines.
    const size_t output_part = (output_bytes + 63) & ~size_t(63);
    const size_t md5_part = (md5_bytes + 63) & ~size_t(63);
    const size_t slot_bytes = output_part + md5_part;
    if (memory) {
        for (uint32_t i = 0; i < slot_count; ++i) {
            uint8_t* at = memory + i * slot_bytes;
            Slot* slot = &p->slots[i];
            slot->output_bytes = output_bytes == 0 ? nullptr : at;
            at += output_part;
            slot->md5_bytes = shared ? slot->output_bytes : md5_bytes == 0 ? nullptr : at;
        }
    }
    return slot_bytes;
}

}  // namespace

DecodePipeline* decode_pipeline_start(Decoder* decoder, const PipelineOutput& output, uint64_t until) {
    if (!decoder->ready) return nullptr;
    static const uint8_t UNSET[16] = {};
    DecodePipeline* p = new (std::nothrow) DecodePipeline{};
    if (!p) return nullptr;
    p->decoder = decoder;
    p->output = output;
    p->until = until;
    p->sample_bytes = wave_sample_bytes(&decoder->info);
    // An MD5 left unset in STREAMINFO is never compared: nothing to hash.
    p->check_md5 = (decoder->check_flags & CHECK_MD5) && std::memcmp(decoder->info.md5, UNSET, 16) != 0;
    std::memcpy(p->expected_md5, decoder->info.md5, 16);
    md5_init(&p->md5);
    const size_t slot_bytes = lay_out_slots(p, nullptr, 0);
    p->slot_count = uint32_t(std::clamp<size_t>(WINDOW_BYTES / std::max<size_t>(slot_bytes, 1), MIN_SLOTS, MAX_SLOTS));
    p->memory = static_cast<uint8_t*>(platform_area_allocate(slot_bytes * p->slot_count));
    p->lock = platform_lock_create();
    if (!p->memory || !p->lock) {
        free_pipeline(p);
        return nullptr;
    }
    lay_out_slots(p, p->memory, p->slot_count);
    p->batch = p->slot_count / 2;
    const uint32_t flags = decoder->check_flags;
    decoder->check_flags &= ~CHECK_MD5;
    p->thread = platform_thread_start(decoding_thread, p);
    if (!p->thread) {
        decoder->check_flags = flags;
        free_pipeline(p);
        return nullptr;
    }
    return p;
}

const PipelinedFrame* decode_pipeline_next(DecodePipeline* p) {
    platform_lock_enter(p->lock);
    if (p->holding) {
        ++p->taken;
        p->holding = false;
        if (p->taken >= p->wake_taken) platform_condition_wake_one(p->lock, CONDITION_SLOT_FREE);
    }
    while (p->filled == p->taken && !p->ended) {
        p->wake_filled = p->taken + p->batch;
        platform_condition_wait(p->lock, CONDITION_SLOT_FILLED);
    }
    p->wake_filled = 0;
    const bool available = p->filled != p->taken;
    p->holding = available;
    platform_lock_leave(p->lock);
    if (!available) {
        p->finished = PipelinedFrame{DECODE_ERROR, 0, 0, 0, false, FrameFormat{}, nullptr};
        return &p->finished;
    }
    Slot* slot = &p->slots[p->taken % p->slot_count];
    PipelinedFrame* frame = &slot->frame;
    if (p->check_md5 && frame->status > 0) md5_update(&p->md5, slot->md5_bytes, slot->md5_length);
    if (p->check_md5 && frame->status == DECODE_END && !p->md5_compared) {
        p->md5_compared = true;  // once, as the decoder does
        uint8_t digest[16];
        md5_final(&p->md5, digest);
        if (std::memcmp(digest, p->expected_md5, 16) != 0) frame->status = DECODE_MD5_MISMATCH;
    }
    return frame;
}

void decode_pipeline_stop(DecodePipeline* p) {
    platform_lock_enter(p->lock);
    p->stop = true;
    platform_condition_wake_one(p->lock, CONDITION_SLOT_FREE);
    platform_lock_leave(p->lock);
    platform_thread_join(p->thread);
    free_pipeline(p);
}
