// Test helpers of the stream encoder: encode an Audio into a complete FLAC stream
// ("fLaC", a STREAMINFO block from encoder_streaminfo, the frames of the write
// callback) in any of the intake layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bits.h"
#include "encoder/lpc_analysis.h"
#include "stream/stream_encoder.h"
#include "support/support.h"

enum class Feed {
    Int32Whole,  // one encoder_write_int32 call
    Int32Frame,  // one sample frame per call
    Int32Odd,    // calls of 997 frames
    Int16Whole,  // one encoder_write_int16 call (bits <= 16)
    PcmWhole,    // one encoder_write_pcm call of packed little-endian bytes
    PcmOdd,      // PCM bytes in calls of 333 frames
    Blocks,      // encode_block per block straight from the samples (no intake)
};

struct Frame {
    uint64_t first_sample;
    uint64_t start_offset;
    uint32_t block_size;
    uint32_t frame_bytes;
};

struct Encoded {
    int status = 0;      // first failing status, or 0
    std::string frames;  // what the write callback received
    uint8_t streaminfo[34]{};
    std::vector<Frame> frame_list;
    uint32_t write_calls = 0;
    std::string stream() const {
        std::string s = "fLaC";
        s += char(0x80);
        s += be_bytes(34, 3);
        s.append(reinterpret_cast<const char*>(streaminfo), 34);
        return s + frames;
    }
};

// Packs interleaved samples as FLAC hashes them: (bits + 7) / 8 bytes each, little-endian.
inline std::string pack_pcm(const Audio& audio) {
    const uint32_t bytes = (audio.bits + 7) / 8;
    std::string out;
    out.reserve(audio.samples.size() * bytes);
    for (const int32_t v : audio.samples) out += le_bytes(uint32_t(v), int(bytes));
    return out;
}

struct EncoderHolder {
    Encoder encoder{};
    std::vector<uint64_t> memory;
    Encoded result;
    int fail_on_call = 0;  // nonzero: the write callback fails on this call (1-based)

    static int write(void* user, const uint8_t* bytes, size_t count) {
        auto* self = static_cast<EncoderHolder*>(user);
        ++self->result.write_calls;
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 256u);
        if (self->fail_on_call != 0 && int(self->result.write_calls) == self->fail_on_call) return 1;
        self->result.frames.append(reinterpret_cast<const char*>(bytes), count);
        return 0;
    }
    static void frame(void* user, uint64_t first, uint64_t offset, uint32_t size, uint32_t bytes) {
        static_cast<EncoderHolder*>(user)->result.frame_list.push_back({first, offset, size, bytes});
    }

    int init(const EncoderConfig& config) {
        EncoderPlan plan;
        if (encoder_plan(&config, &plan) != 0) return ENCODER_BAD_CONFIG;
        memory.assign(encoder_plan_total(&plan) / 8 + 1, 0);
        const int status = encoder_init(&encoder, &config, memory.data(), memory.size() * 8, write, this);
        encoder.frame_callback = frame;
        return status;
    }
};

inline EncoderConfig make_config(const Audio& audio, uint32_t level, uint32_t block_size = 0, uint32_t flags = 0) {
    EncoderConfig config{};
    config.channels = audio.channels;
    config.bits_per_sample = audio.bits;
    config.sample_rate = audio.sample_rate;
    config.total_samples = audio.frames();
    config.level = level;
    config.block_size = block_size;
    config.flags = flags;
    return config;
}

inline Encoded encode_audio(const Audio& audio, uint32_t level, uint32_t block_size = 0, Feed feed = Feed::Int32Whole,
                            uint32_t flags = 0, int fail_on_call = 0) {
    EncoderHolder holder;
    holder.fail_on_call = fail_on_call;
    const EncoderConfig config = make_config(audio, level, block_size, flags);
    int status = holder.init(config);
    if (status != 0) {
        holder.result.status = status;
        return holder.result;
    }
    Encoder* encoder = &holder.encoder;
    const size_t frames = audio.frames();
    const uint32_t channels = audio.channels;
    const std::string pcm = pack_pcm(audio);
    const size_t frame_bytes = channels * ((audio.bits + 7) / 8);
    std::vector<int16_t> narrow(audio.samples.begin(), audio.samples.end());
    auto check = [&](int32_t result, size_t expected) {
        if (result < 0) {
            status = result;
        } else {
            EXPECT_EQ(size_t(result), expected);
        }
    };
    switch (feed) {
        case Feed::Int32Whole:
            check(encoder_write_int32(encoder, audio.samples.data(), frames), frames);
            break;
        case Feed::Int32Frame:
            for (size_t i = 0; i < frames && status == 0; ++i) {
                check(encoder_write_int32(encoder, audio.samples.data() + i * channels, 1), 1);
            }
            break;
        case Feed::Int32Odd:
            for (size_t i = 0; i < frames && status == 0; i += 997) {
                const size_t count = std::min<size_t>(997, frames - i);
                check(encoder_write_int32(encoder, audio.samples.data() + i * channels, count), count);
            }
            break;
        case Feed::Int16Whole:
            check(encoder_write_int16(encoder, narrow.data(), frames), frames);
            break;
        case Feed::PcmWhole:
            check(encoder_write_pcm(encoder, reinterpret_cast<const uint8_t*>(pcm.data()), frames), frames);
            break;
        case Feed::PcmOdd:
            for (size_t i = 0; i < frames && status == 0; i += 333) {
                const size_t count = std::min<size_t>(333, frames - i);
                check(encoder_write_pcm(encoder, reinterpret_cast<const uint8_t*>(pcm.data()) + i * frame_bytes, count),
                      count);
            }
            break;
        case Feed::Blocks:
            for (size_t i = 0; i < frames && status == 0; i += encoder->block_size) {
                SampleBlock block{nullptr, audio.samples.data() + i * channels, channels};
                status = encode_block(encoder, &block, uint32_t(std::min<size_t>(encoder->block_size, frames - i)));
            }
            break;
    }
    const int finished = encoder_finish(encoder);
    if (status == 0) status = finished;
    holder.result.status = status;
    encoder_streaminfo(encoder, holder.result.streaminfo);
    return holder.result;
}

// True once the LPC analysis is linked in (its placeholder offers no candidates).
inline bool lpc_linked() {
    Audio audio;
    audio.samples.assign(2, 0);
    EncoderHolder holder;
    if (holder.init(make_config(audio, 5)) != 0) return false;
    return slot_candidates(&holder.encoder, 0) != nullptr;
}
