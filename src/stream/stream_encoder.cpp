// The stream encoder: intake of samples, blocks, MD5 of the audio, STREAMINFO
// (RFC 9639 sections 8.2 and 9).
//
// Samples arrive interleaved as 32-bit or 16-bit integers or as packed little-endian
// PCM bytes and are cut into blocks of block_size frames; whole blocks given while the
// intake buffer is empty are encoded in place from the caller's array. The MD5 covers
// every accepted sample in FLAC's packing; PCM bytes already are that packing and are
// hashed as they arrive. Every failure is stored in `error` (except -1 and -3, which
// only init returns) and returned by every later call.
#include "stream/stream_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/bits.h"
#include "common/format.h"
#include "encoder/encoder_kernels.h"

namespace {

constexpr uint32_t NARROW_BITS = 16;       // up to this width samples are held as 16-bit values
constexpr uint8_t NARROW_RICE_LIMIT = 14;  // largest Rice parameter up to 16 bits
constexpr uint8_t WIDE_RICE_LIMIT = 30;
constexpr uint32_t MD5_PACK_BYTES = 4096;  // packing buffer of md5_add_block

// Every status with its message, in one list: a new status gets its text here.
struct StatusText {
    int32_t status;
    const char* text;
};
constexpr StatusText STATUS_TEXTS[] = {
    {ENCODER_BAD_CONFIG, "encoder error"},   {ENCODER_WRITE_FAILED, "write or read error"},
    {ENCODER_NO_MEMORY, "encoder error"},    {ENCODER_BAD_CALL, "encoder error"},
    {ENCODER_SAMPLE_RANGE, "encoder error"},
};

int fail(Encoder* encoder, int status) {
    encoder->error = int8_t(status);
    return status;
}

SampleBlock intake_block(const Encoder* encoder) {
    SampleBlock block{};
    block.stride = encoder->channels;
    if (encoder->samples_are_16bit) {
        block.samples16 = static_cast<const int16_t*>(encoder->areas.intake);
    } else {
        block.samples32 = static_cast<const int32_t*>(encoder->areas.intake);
    }
    return block;
}

enum class Intake { Int32, Int16, Pcm };

int encode_hashing(Encoder* encoder, const SampleBlock* block, uint32_t n, const uint8_t* bytes, size_t length);

// Appends count interleaved samples to the intake buffer at sample index `at`.
// Returns false when a 32-bit value cannot be held by a 16-bit buffer: it lies outside
// the range of any width up to 16 bits.
template <Intake Kind>
bool append(Encoder* encoder, const uint8_t* source, uint32_t bytes_per_sample, size_t at, size_t count) {
    if (encoder->samples_are_16bit) {
        int16_t* out = static_cast<int16_t*>(encoder->areas.intake) + at;
        if constexpr (Kind == Intake::Int32) {
            const int32_t* in = reinterpret_cast<const int32_t*>(source);
            uint32_t magnitude = 0;
            for (size_t i = 0; i < count; ++i) {
                magnitude |= uint32_t(in[i] ^ (in[i] >> 31));
                out[i] = int16_t(in[i]);
            }
            return (magnitude >> 15) == 0;
        } else if constexpr (Kind == Intake::Int16) {
            std::memcpy(out, source, count * sizeof(int16_t));
        } else if (bytes_per_sample == 1) {
            for (size_t i = 0; i < count; ++i) out[i] = int8_t(source[i]);
        } else {
            for (size_t i = 0; i < count; ++i) out[i] = int16_t(uint16_t(source[2 * i] | source[2 * i + 1] << 8));
        }
        return true;
    }
    int32_t* out = static_cast<int32_t*>(encoder->areas.intake) + at;
    if constexpr (Kind == Intake::Int32) {
        std::memcpy(out, source, count * sizeof(int32_t));
    } else if constexpr (Kind == Intake::Int16) {
        const int16_t* in = reinterpret_cast<const int16_t*>(source);
        for (size_t i = 0; i < count; ++i) out[i] = in[i];
    } else if (bytes_per_sample == 3) {
        encoder_kernels().unpack24(source, count, out);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = int32_t(load_le32(source + 4 * i));
    }
    return true;
}

template <Intake Kind>
int32_t take_samples(Encoder* encoder, const void* data, size_t frames) {
    if (encoder->error != 0) return encoder->error;
    if (encoder->areas.intake == nullptr || encoder->finished ||
        (Kind == Intake::Int16 && encoder->bits_per_sample > NARROW_BITS)) {
        return fail(encoder, ENCODER_BAD_CALL);
    }
    if (frames == 0) return 0;
    const uint32_t channels = encoder->channels;
    const uint32_t bytes_per_sample = Kind == Intake::Int32   ? 4
                                      : Kind == Intake::Int16 ? 2
                                                              : (encoder->bits_per_sample + 7) / 8;
    const size_t frame_bytes = size_t(channels) * bytes_per_sample;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    const uint32_t block_size = encoder->block_size;
    size_t done = 0;
    while (done < frames) {
        const size_t remaining = frames - done;
        if constexpr (Kind != Intake::Pcm) {
            if (encoder->intake_fill == 0 && remaining >= block_size) {
                // A whole block straight from the caller's array.
                SampleBlock block{};
                block.stride = channels;
                if constexpr (Kind == Intake::Int32) {
                    block.samples32 = reinterpret_cast<const int32_t*>(source + done * frame_bytes);
                } else {
                    block.samples16 = reinterpret_cast<const int16_t*>(source + done * frame_bytes);
                }
                const int status = encode_block(encoder, &block, block_size);
                if (status != 0) return status;
                done += block_size;
                continue;
            }
        }
        const uint32_t k = uint32_t(std::min<size_t>(remaining, block_size - encoder->intake_fill));
        const uint8_t* chunk = source + done * frame_bytes;
        // A whole block of PCM bytes is hashed while it is encoded, the rest as it arrives.
        const bool whole_pcm_block = Kind == Intake::Pcm && k == block_size;
        if (Kind == Intake::Pcm && !whole_pcm_block && encoder->md5_done == encoder->intake_fill &&
            (encoder->flags & ENCODER_NO_MD5) == 0) {
            md5_update(&encoder->md5_context, chunk, k * frame_bytes);
            encoder->md5_done += k;
        }
        if (!append<Kind>(encoder, chunk, bytes_per_sample, size_t(encoder->intake_fill) * channels,
                          size_t(k) * channels)) {
            return fail(encoder, ENCODER_SAMPLE_RANGE);
        }
        encoder->intake_fill += k;
        done += k;
        if (encoder->intake_fill == block_size) {
            encoder->intake_fill = 0;
            const SampleBlock block = intake_block(encoder);
            const int status = whole_pcm_block ? encode_hashing(encoder, &block, block_size, chunk, k * frame_bytes)
                                               : encode_block(encoder, &block, block_size);
            if (status != 0) return status;
        }
    }
    return int32_t(frames);
}

// Queues `length` bytes, unchanged until the block is encoded, for the MD5 (encoder.h).
// bytes_per_sample sets the Rice writer's pace, a block's steps beside 32 codes (up to 3
// bytes a sample) or 16 (4 bytes, and rides of more than the block's own bytes). With
// 3-byte samples the steps at 16 codes run out long before the codes, and the MD5's chain
// paces the loop meanwhile; at 32 they cover every code and the few left are hashed at
// the end, which measured 2-5% faster.
void queue_md5(Encoder* encoder, const uint8_t* bytes, size_t length, uint32_t bytes_per_sample) {
    md5_queue_bytes(&encoder->md5_queue, &encoder->md5_context, bytes, length);
    encoder->md5_queue.pace = bytes_per_sample <= 3 ? 1 : 0;
}

// encode_block for a block whose MD5 has not been added, `length` bytes in FLAC's packing
// (null when the samples must be packed first).
int encode_hashing(Encoder* encoder, const SampleBlock* block, uint32_t n, const uint8_t* bytes, size_t length) {
    if (encoder->error != 0) return encoder->error;
    if (block == nullptr || encoder->finished || encoder->short_block_seen || n == 0 || n > encoder->block_size ||
        encoder->statistics.frames_written >= MAX_FRAME_NUMBER ||
        (encoder->level.block_search_shift != 0 && encoder->statistics.samples_written + n >= MAX_TOTAL_SAMPLES)) {
        return fail(encoder, ENCODER_BAD_CALL);
    }
    if (n < encoder->block_size) {
        encoder->short_block_seen = 1;
        // A stream of a single short block keeps a fixed block size.
        if (encoder->statistics.frames_written == 0) encoder->level.block_search_shift = 0;
    }
    const uint32_t bytes_per_sample = (encoder->bits_per_sample + 7) / 8;
    if ((encoder->flags & ENCODER_NO_MD5) == 0) {
        if (bytes != nullptr) {
            queue_md5(encoder, bytes, length, bytes_per_sample);
        } else if (encoder->md5_done < n) {
            const SampleBlock rest = advance_block(block, encoder->md5_done);
            // Samples whose container already is the packing are hashed as they lie.
            const bool as_they_lie = std::endian::native == std::endian::little &&
                                     (rest.samples16 != nullptr ? bytes_per_sample == 2 : bytes_per_sample == 4);
            const size_t rest_bytes = size_t(n - encoder->md5_done) * rest.stride * bytes_per_sample;
            if (as_they_lie) {
                queue_md5(encoder,
                          rest.samples16 != nullptr ? reinterpret_cast<const uint8_t*>(rest.samples16)
                                                    : reinterpret_cast<const uint8_t*>(rest.samples32),
                          rest_bytes, bytes_per_sample);
            } else {
                md5_add_block(encoder, &rest, n - encoder->md5_done);
            }
        }
    } else if (encoder->md5_ride != nullptr) {
        // More bytes than the block's own take the writer's faster pace.
        const bool more = encoder->md5_ride_bytes > size_t(n) * encoder->channels * bytes_per_sample;
        queue_md5(encoder, encoder->md5_ride, encoder->md5_ride_bytes, more ? 4 : bytes_per_sample);
        encoder->md5_ride = nullptr;
        encoder->md5_ride_bytes = 0;
    }
    encoder->md5_done = 0;
    const int status = encode_frames(encoder, block, n);
    md5_queue_flush(&encoder->md5_queue, &encoder->md5_context);
    return status;
}

}  // namespace

const char* encoder_status_text(int32_t status) {
    for (const StatusText& entry : STATUS_TEXTS) {
        if (entry.status == status) return entry.text;
    }
    return "encoder error";
}

int encoder_init(Encoder* encoder, const EncoderConfig* config, void* memory, size_t memory_size,
                 EncoderWriteCallback write_callback, void* user) {
    if (encoder == nullptr || write_callback == nullptr) return ENCODER_BAD_CONFIG;
    EncoderPlan plan;
    if (encoder_plan(config, &plan) != 0) return ENCODER_BAD_CONFIG;
    if (memory == nullptr || memory_size < encoder_plan_total(&plan) || reinterpret_cast<uintptr_t>(memory) % 8 != 0) {
        return ENCODER_NO_MEMORY;
    }
    std::memset(static_cast<void*>(encoder), 0, sizeof(Encoder));
    encoder->channels = uint8_t(config->channels);
    encoder->bits_per_sample = uint8_t(config->bits_per_sample);
    encoder->sample_rate = config->sample_rate;
    encoder->total_samples = config->total_samples;
    encoder->flags = uint8_t(config->flags & 0xFF);
    encoder->level = plan.level;
    encoder->block_size = plan.block_size;

    encoder->samples_are_16bit = config->bits_per_sample <= NARROW_BITS;
    encoder->max_rice_parameter = encoder->samples_are_16bit ? NARROW_RICE_LIMIT : WIDE_RICE_LIMIT;
    reset_frame_state(encoder);
    encoder->sample_rate_code = sample_rate_code(config->sample_rate);
    encoder->sample_size_code = sample_size_code(config->bits_per_sample);
    encoder->write_callback = write_callback;
    encoder->user = user;

    uint8_t* cursor = static_cast<uint8_t*>(memory);
    auto take = [&cursor](uint64_t bytes) -> void* {
        void* area = bytes != 0 ? cursor : nullptr;
        cursor += bytes;
        return area;
    };
    encoder->areas.partition_sums = static_cast<uint64_t*>(take(plan.partition_sums_bytes));
    encoder->areas.lpc_work = static_cast<LpcWork*>(take(plan.lpc_work_bytes));
    encoder->areas.search_records = static_cast<SearchRecord*>(take(plan.search_records_bytes));
    encoder->areas.window = reinterpret_cast<uint16_t*>(cursor);
    take(plan.window_bytes);
    encoder->areas.residual = reinterpret_cast<int32_t*>(cursor);
    take(plan.residual_bytes);
    encoder->areas.narrow_copy = take(plan.narrow_copy_bytes);
    encoder->areas.intake = take(plan.intake_bytes);
    encoder->areas.residual_capacity =
        (config->flags & ENCODER_LOW_MEMORY) != 0 ? 0 : uint32_t(plan.residual_bytes / sizeof(int32_t));

    md5_init(&encoder->md5_context);
    return ENCODER_OK;
}

void encoder_start_job(Encoder* encoder, uint64_t block_index) {
    encoder->short_block_seen = 0;
    encoder->intake_fill = 0;
    encoder->md5_done = 0;
    const uint32_t frame = block_index < MAX_FRAME_NUMBER ? uint32_t(block_index) : MAX_FRAME_NUMBER;
    place_next_frame(encoder, frame, block_index * encoder->block_size);
}

int32_t encoder_write_int32(Encoder* encoder, const int32_t* samples, size_t frames) {
    return take_samples<Intake::Int32>(encoder, samples, frames);
}

int32_t encoder_write_int16(Encoder* encoder, const int16_t* samples, size_t frames) {
    return take_samples<Intake::Int16>(encoder, samples, frames);
}

int32_t encoder_write_pcm(Encoder* encoder, const uint8_t* bytes, size_t frames) {
    return take_samples<Intake::Pcm>(encoder, bytes, frames);
}

void md5_add_block(Encoder* encoder, const SampleBlock* block, uint32_t frames) {
    const uint32_t bytes_per_sample = (encoder->bits_per_sample + 7) / 8;
    const size_t samples = size_t(frames) * block->stride;
    // Samples whose container already is the packing are hashed as they lie.
    if constexpr (std::endian::native == std::endian::little) {
        if (block->samples16 != nullptr && bytes_per_sample == 2) {
            md5_update(&encoder->md5_context, block->samples16, samples * 2);
            return;
        }
        if (block->samples16 == nullptr && bytes_per_sample == 4) {
            md5_update(&encoder->md5_context, block->samples32, samples * 4);
            return;
        }
    }
    uint8_t packed[MD5_PACK_BYTES];
    const size_t per_pass = MD5_PACK_BYTES / 4;
    for (size_t start = 0; start < samples; start += per_pass) {
        const size_t count = std::min(per_pass, samples - start);
        uint8_t* out = packed;
        for (size_t i = 0; i < count; ++i, out += bytes_per_sample) {
            const int32_t value =
                block->samples16 != nullptr ? block->samples16[start + i] : block->samples32[start + i];
            store_le(out, uint32_t(value), int(bytes_per_sample));
        }
        md5_update(&encoder->md5_context, packed, count * bytes_per_sample);
    }
}

int encode_block(Encoder* encoder, const SampleBlock* block, uint32_t n) {
    return encode_hashing(encoder, block, n, nullptr, 0);
}

int encoder_finish(Encoder* encoder) {
    if (encoder->error != 0) return encoder->error;
    if (encoder->finished) return ENCODER_OK;
    if (encoder->areas.intake != nullptr && encoder->intake_fill > 0) {
        const uint32_t n = encoder->intake_fill;
        encoder->intake_fill = 0;
        const SampleBlock block = intake_block(encoder);
        const int status = encode_block(encoder, &block, n);
        if (status != 0) return status;
    }
    hand_over(encoder);
    if ((encoder->flags & ENCODER_NO_MD5) == 0) md5_final(&encoder->md5_context, encoder->md5);
    encoder->finished = 1;
    return encoder->error;
}

void encoder_streaminfo(const Encoder* encoder, uint8_t out[STREAMINFO_LENGTH]) {
    uint32_t min_block = encoder->block_size, max_block = encoder->block_size;
    if (encoder->level.block_search_shift != 0) {
        if (encoder->finished) {
            max_block = encoder->statistics.max_block != 0 ? encoder->statistics.max_block : encoder->block_size;
            min_block = std::min<uint32_t>(encoder->statistics.min_block, max_block);
        } else {
            min_block = smallest_search_block(encoder->block_size);
        }
    }
    uint32_t min_frame = 0, max_frame = 0;
    if (encoder->finished && encoder->statistics.max_frame_bytes < MAX_FRAME_SIZE_FIELD) {
        min_frame = encoder->statistics.min_frame_bytes;
        max_frame = encoder->statistics.max_frame_bytes;
    }
    uint64_t total = encoder->finished ? encoder->statistics.samples_written : encoder->total_samples;
    if (total >= MAX_TOTAL_SAMPLES) total = 0;
    store_be(out, min_block, 2);
    store_be(out + 2, max_block, 2);
    store_be(out + 4, min_frame, 3);
    store_be(out + 7, max_frame, 3);
    const uint64_t format = uint64_t(encoder->sample_rate) << 44 | uint64_t(encoder->channels - 1u) << 41 |
                            uint64_t(encoder->bits_per_sample - 1u) << 36 | total;
    store_be(out + 10, format, 8);
    std::memcpy(out + 18, encoder->md5, 16);
}

int encoder_add_frames(Encoder* encoder, uint32_t samples, const uint32_t* block_sizes, const uint32_t* frame_bytes,
                       uint32_t count) {
    if (encoder->error != 0) return encoder->error;
    if (encoder->finished || encoder->short_block_seen || samples == 0 || samples > encoder->block_size ||
        (count != 0 && (block_sizes == nullptr || frame_bytes == nullptr))) {
        return fail(encoder, ENCODER_BAD_CALL);
    }
    if (samples < encoder->block_size) {
        encoder->short_block_seen = 1;
        if (encoder->statistics.frames_written == 0) encoder->level.block_search_shift = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start_offset = encoder->writer.bytes_written;
        record_frame(encoder, block_sizes[i], start_offset, frame_bytes[i]);
        encoder->writer.bytes_written += frame_bytes[i];
    }
    return ENCODER_OK;
}
