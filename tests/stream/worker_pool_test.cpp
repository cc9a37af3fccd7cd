// The worker pool against a single Encoder: the same samples must give the same bytes,
// the same STREAMINFO and the same frame_callback calls, whatever the thread count;
// failures stop the output at the first failing job in stream order.
#include "stream/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

struct FrameRecord {
    uint64_t first_sample;
    uint64_t start_offset;
    uint32_t block_size;
    uint32_t frame_bytes;
    bool operator==(const FrameRecord&) const = default;
};

// What an encoding produced: output bytes, write calls, frames, status, STREAMINFO.
struct Output {
    std::string bytes;
    int write_calls = 0;
    int fail_at_call = -1;  // this write call (0-based) fails, and all after it
    std::vector<FrameRecord> frames;
    int status = 0;
    uint8_t streaminfo[34] = {};
};

int capture_write(void* user, const uint8_t* bytes, size_t count) {
    Output* out = static_cast<Output*>(user);
    const int call = out->write_calls++;
    if (out->fail_at_call >= 0 && call >= out->fail_at_call) return 1;
    out->bytes.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
}

void capture_frame(void* user, uint64_t first_sample, uint64_t start_offset, uint32_t block_size,
                   uint32_t frame_bytes) {
    static_cast<Output*>(user)->frames.push_back({first_sample, start_offset, block_size, frame_bytes});
}

// The samples in the three layouts of pool_write.
struct Input {
    uint32_t channels;
    uint32_t bits;
    std::vector<int16_t> int16;
    std::vector<int32_t> int32;
    std::vector<uint8_t> pcm;
    size_t frames() const { return int32.size() / channels; }
    const void* at(int layout, size_t frame) const {
        const size_t sample = frame * channels;
        if (layout == POOL_LAYOUT_INT16) return int16.data() + sample;
        if (layout == POOL_LAYOUT_INT32) return int32.data() + sample;
        return pcm.data() + sample * ((bits + 7) / 8);
    }
};

Input make_input(const std::vector<int32_t>& samples, uint32_t channels, uint32_t bits) {
    Input input{channels, bits, {}, samples, {}};
    const uint32_t bytes = (bits + 7) / 8;
    for (const int32_t v : samples) {
        input.int16.push_back(int16_t(v));
        for (uint32_t k = 0; k < bytes; ++k) input.pcm.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    }
    return input;
}

// Calls of uneven sizes, so that jobs begin and end inside calls.
constexpr size_t CHUNKS[] = {1000, 1, 4096, 333, 9000, 2};

template <typename Feed>
int feed_chunks(const Input& input, int layout, Feed feed) {
    size_t done = 0;
    for (size_t i = 0; done < input.frames(); ++i) {
        const size_t count = std::min(CHUNKS[i % std::size(CHUNKS)], input.frames() - done);
        const int32_t taken = feed(input.at(layout, done), count);
        if (taken < 0) return taken;
        EXPECT_EQ(size_t(taken), count);
        done += count;
    }
    return 0;
}

Output encode_single(const EncoderConfig& config, const Input& input, int layout) {
    Output out;
    EncoderPlan plan;
    EXPECT_EQ(encoder_plan(&config, &plan), 0);
    std::vector<uint64_t> memory(encoder_plan_total(&plan) / 8 + 1);
    Encoder encoder;
    EXPECT_EQ(encoder_init(&encoder, &config, memory.data(), memory.size() * 8, capture_write, &out), 0);
    encoder.frame_callback = capture_frame;
    out.status = feed_chunks(input, layout, [&](const void* samples, size_t frames) {
        if (layout == POOL_LAYOUT_INT16)
            return encoder_write_int16(&encoder, static_cast<const int16_t*>(samples), frames);
        if (layout == POOL_LAYOUT_INT32)
            return encoder_write_int32(&encoder, static_cast<const int32_t*>(samples), frames);
        return encoder_write_pcm(&encoder, static_cast<const uint8_t*>(samples), frames);
    });
    const int finished = encoder_finish(&encoder);
    if (out.status == 0) out.status = finished;
    encoder_streaminfo(&encoder, out.streaminfo);
    return out;
}

// Runs the pool; the output's status is the first negative result of pool_write, else
// pool_finish's, which must agree with it.
Output encode_pool(const EncoderConfig& config, const Input& input, int layout, uint32_t threads,
                   int fail_at_call = -1) {
    Output out;
    out.fail_at_call = fail_at_call;
    PoolPlan plan;
    EXPECT_EQ(pool_plan(&config, threads, &plan), 0);
    std::vector<uint8_t> memory(plan.total_bytes);
    WorkerPool* pool = nullptr;
    EXPECT_EQ(pool_create(&pool, &config, threads, memory.data(), memory.size(), capture_write, &out), 0);
    if (!pool) return out;
    pool->main_encoder->frame_callback = capture_frame;
    out.status = feed_chunks(
        input, layout, [&](const void* samples, size_t frames) { return pool_write(pool, samples, frames, layout); });
    const int finished = pool_finish(pool);
    if (out.status == 0) out.status = finished;
    EXPECT_EQ(finished, out.status);
    EXPECT_EQ(pool_finish(pool), out.status) << "a second finish returns the status again";
    encoder_streaminfo(pool->main_encoder, out.streaminfo);
    return out;
}

struct Case {
    uint32_t level;
    uint32_t channels;
    uint32_t bits;
    int layout;
    size_t frames;
    uint32_t block_size;  // 0 = the level's
    uint32_t sample_rate = 44100;
    uint32_t flags = 0;
    Signal signal = Signal::Mixed;
};

std::string describe(const Case& c, uint32_t threads) {
    return "level " + std::to_string(c.level) + ", " + std::to_string(c.channels) + " ch, " + std::to_string(c.bits) +
           " bits, layout " + std::to_string(c.layout) + ", " + std::to_string(c.frames) + " frames, block " +
           std::to_string(c.block_size) + ", " + std::to_string(c.sample_rate) + " Hz, flags " +
           std::to_string(c.flags) + ", signal " + std::to_string(int(c.signal)) + ", threads " +
           std::to_string(threads);
}

EncoderConfig config_of(const Case& c) {
    return EncoderConfig{c.channels, c.bits, c.sample_rate, c.frames, c.level, c.block_size, c.flags};
}

size_t planned_block_size(const EncoderConfig& config) {
    EncoderPlan plan;
    EXPECT_EQ(encoder_plan(&config, &plan), 0);
    return plan.block_size;
}

// Sample frames per job.
size_t planned_job_frames(const EncoderConfig& config) {
    PoolPlan plan;
    EXPECT_EQ(pool_plan(&config, 2, &plan), 0);
    return plan.job_frames;
}

TEST(WorkerPool, OutputIsByteIdenticalToOneEncoder) {
    // Every level, 1 to 8 channels, 8 to 32 bits, the three layouts; inputs shorter than
    // one block, whole numbers of blocks and of jobs (a job is 14 blocks of 1152 at
    // level 0 in 16-bit stereo, 4 of 4096 at level 5), and a short last job that ends in
    // a whole block or in a short one.
    const Case cases[] = {
        {0, 2, 16, POOL_LAYOUT_INT16, 6 * 16128 + 3000, 0},
        {1, 1, 8, POOL_LAYOUT_PCM, 5000, 0},
        {2, 2, 16, POOL_LAYOUT_INT32, 4 * 16128, 0},
        {3, 3, 24, POOL_LAYOUT_PCM, 9000, 0},
        {4, 4, 20, POOL_LAYOUT_INT32, 7000, 1024},
        {5, 2, 16, POOL_LAYOUT_PCM, 3 * 16384 + 2 * 4096, 0},
        {5, 2, 16, POOL_LAYOUT_INT16, 1000, 0},
        {5, 8, 32, POOL_LAYOUT_INT32, 3000, 1024},
        {5, 7, 32, POOL_LAYOUT_PCM, 2500, 1024, 44100, ENCODER_LOW_MEMORY},
        {5, 2, 24, POOL_LAYOUT_PCM, 9000, 0, 48000, ENCODER_NO_MD5},
        {6, 5, 12, POOL_LAYOUT_INT16, 6000, 1024},
        {6, 1, 12, POOL_LAYOUT_PCM, 777, 0},
        {7, 6, 24, POOL_LAYOUT_INT32, 5000, 1024},
        {8, 2, 24, POOL_LAYOUT_PCM, 15000, 0},
        {8, 1, 8, POOL_LAYOUT_INT32, 9000, 0},
        {9, 2, 16, POOL_LAYOUT_INT16, 50000, 0},
        {9, 2, 16, POOL_LAYOUT_INT16, 100, 0},
        {9, 2, 24, POOL_LAYOUT_PCM, 40000, 0, 96000},
        {10, 2, 24, POOL_LAYOUT_INT32, 36000, 0},
        {10, 2, 32, POOL_LAYOUT_INT32, 9000, 0},
        {10, 1, 16, POOL_LAYOUT_PCM, 9000, 0},
        // Full-scale noise: verbatim frames, as large as a job's output buffer must hold.
        {5, 2, 32, POOL_LAYOUT_PCM, 5000, 0, 44100, 0, Signal::FullScaleNoise},
        {9, 2, 24, POOL_LAYOUT_INT32, 9000, 0, 44100, 0, Signal::FullScaleNoise},
        {0, 8, 8, POOL_LAYOUT_INT16, 3000, 16, 44100, 0, Signal::FullScaleNoise},
        {0, 1, 16, POOL_LAYOUT_INT16, 60000, 16},  // 59 jobs of 64 blocks through 2N + 8 slots
        {2, 2, 16, POOL_LAYOUT_INT16, 0, 0},       // nothing at all
    };
    for (const Case& c : cases) {
        const Audio audio = make_signal(c.signal, c.channels, c.bits, c.sample_rate, c.frames, c.level + 1);
        const Input input = make_input(audio.samples, c.channels, c.bits);
        const EncoderConfig config = config_of(c);
        const Output expected = encode_single(config, input, c.layout);
        const size_t job_frames = planned_job_frames(config);
        ASSERT_EQ(expected.status, 0) << describe(c, 1);
        for (const uint32_t threads : {1u, 2u, 3u, 8u}) {
            const Output got = encode_pool(config, input, c.layout, threads);
            SCOPED_TRACE(describe(c, threads));
            EXPECT_EQ(got.status, 0);
            EXPECT_TRUE(got.bytes == expected.bytes)
                << "output differs: " << got.bytes.size() << " bytes against " << expected.bytes.size();
            EXPECT_EQ(got.frames, expected.frames);
            EXPECT_EQ(0, std::memcmp(got.streaminfo, expected.streaminfo, 34));
            EXPECT_EQ(size_t(got.write_calls), (c.frames + job_frames - 1) / job_frames) << "one write per job";
        }
    }
}

TEST(WorkerPool, JobSplitIntoThirtyTwoFrames) {
    // Level 9 at 96 kHz takes row 10: blocks of 16384 that the search may split down to
    // 512. Noise 4 times louder in every odd stretch of 512 samples and twice as loud
    // with every pair makes halves beat the whole at every depth.
    const uint32_t channels = 2, bits = 24;
    std::vector<int32_t> samples(16384 * channels + 700 * channels);
    uint32_t random = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        random = random * 1103515245 + 12345;
        const int32_t noise = int32_t(random >> 16 & 31) - 16;
        const uint32_t segment = i / channels / 512 % 32;
        samples[i] = noise * (1 << segment / 2) * (segment % 2 ? 4 : 1);
    }
    const Input input = make_input(samples, channels, bits);
    const EncoderConfig config{channels, bits, 96000, 0, 9, 0, 0};
    const Output expected = encode_single(config, input, POOL_LAYOUT_PCM);
    ASSERT_EQ(expected.status, 0);
    ASSERT_EQ(std::count_if(expected.frames.begin(), expected.frames.end(),
                            [](const FrameRecord& frame) { return frame.first_sample < 16384; }),
              32);
    for (const uint32_t threads : {2u, 3u}) {
        const Output got = encode_pool(config, input, POOL_LAYOUT_PCM, threads);
        EXPECT_EQ(got.status, 0);
        EXPECT_TRUE(got.bytes == expected.bytes);
        EXPECT_EQ(got.frames, expected.frames);
        EXPECT_EQ(0, std::memcmp(got.streaminfo, expected.streaminfo, 34));
    }
}

// The output a failed pool must leave: the frames of the jobs before `job`, exactly as
// a single encoder writes them.
std::string prefix_before_job(const Output& reference, uint64_t first_sample) {
    for (const FrameRecord& frame : reference.frames) {
        if (frame.first_sample >= first_sample) return reference.bytes.substr(0, frame.start_offset);
    }
    return reference.bytes;
}

std::vector<FrameRecord> frames_before(const Output& reference, uint64_t first_sample) {
    std::vector<FrameRecord> frames;
    for (const FrameRecord& frame : reference.frames) {
        if (frame.first_sample < first_sample) frames.push_back(frame);
    }
    return frames;
}

TEST(WorkerPool, SampleOutOfRangeStopsTheOutputAtItsJob) {
    // 10 jobs and a short 11th; the bad sample sits in the third block of job 5, in the
    // short last job or in the first block. The blocks of the failing job before the bad
    // one are not written either. PCM bytes can hold a value too wide for 20 bits, and
    // 16-bit slots one too wide for 12 bits.
    struct Failing {
        uint32_t bits;
        int layout;
        uint32_t job;
    };
    const Failing cases[] = {
        {20, POOL_LAYOUT_INT32, 5}, {20, POOL_LAYOUT_PCM, 5},  {12, POOL_LAYOUT_INT16, 5},  {12, POOL_LAYOUT_INT32, 5},
        {12, POOL_LAYOUT_PCM, 5},   {20, POOL_LAYOUT_PCM, 10}, {20, POOL_LAYOUT_INT32, 10}, {12, POOL_LAYOUT_INT16, 0},
    };
    const uint32_t block = 1024, channels = 2;
    for (const Failing& c : cases) {
        const EncoderConfig config{channels, c.bits, 44100, 0, 5, block, 0};
        const size_t job_frames = planned_job_frames(config);
        ASSERT_GE(job_frames, 3 * block);
        Audio audio = make_signal(Signal::Mixed, channels, c.bits, 44100, 10 * job_frames + 500, 7);
        const Output reference = encode_single(config, make_input(audio.samples, channels, c.bits), c.layout);
        ASSERT_EQ(reference.status, 0);
        const size_t bad_frame = c.job * job_frames + (c.job == 10 ? 100 : 2 * block + 100);
        audio.samples[bad_frame * channels + 1] = int32_t(1) << (c.bits - 1);
        const Input input = make_input(audio.samples, channels, c.bits);
        for (const uint32_t threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE("bits " + std::to_string(c.bits) + ", layout " + std::to_string(c.layout) + ", job " +
                         std::to_string(c.job) + ", threads " + std::to_string(threads));
            const Output got = encode_pool(config, input, c.layout, threads);
            EXPECT_EQ(got.status, ENCODER_SAMPLE_RANGE);
            EXPECT_TRUE(got.bytes == prefix_before_job(reference, c.job * job_frames));
            EXPECT_EQ(got.write_calls, int(c.job));
            EXPECT_EQ(got.frames, frames_before(reference, c.job * job_frames));
        }
    }
}

TEST(WorkerPool, FailedWriteStopsTheOutput) {
    const EncoderConfig config{2, 16, 44100, 0, 9, 0, 0};
    const size_t job_frames = planned_job_frames(config);
    const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, 9 * job_frames + 5, 3);
    const Input input = make_input(audio.samples, 2, 16);
    const Output reference = encode_single(config, input, POOL_LAYOUT_INT16);
    ASSERT_EQ(reference.status, 0);
    for (const int failing_call : {0, 3, 9}) {
        for (const uint32_t threads : {1u, 2u, 8u}) {
            SCOPED_TRACE("write " + std::to_string(failing_call) + " fails, threads " + std::to_string(threads));
            const Output got = encode_pool(config, input, POOL_LAYOUT_INT16, threads, failing_call);
            EXPECT_EQ(got.status, ENCODER_WRITE_FAILED);
            EXPECT_EQ(got.write_calls, failing_call + 1) << "no write after the failed one";
            EXPECT_TRUE(got.bytes == prefix_before_job(reference, failing_call * job_frames));
            EXPECT_EQ(got.frames, frames_before(reference, failing_call * job_frames));
        }
    }
}

// A pool of its own memory for the tests of single calls.
struct TestPool {
    std::vector<uint8_t> memory;
    Output out;
    WorkerPool* pool = nullptr;
    TestPool(const EncoderConfig& config, uint32_t threads) {
        PoolPlan plan;
        EXPECT_EQ(pool_plan(&config, threads, &plan), 0);
        memory.resize(plan.total_bytes);
        EXPECT_EQ(pool_create(&pool, &config, threads, memory.data(), memory.size(), capture_write, &out), 0);
    }
    ~TestPool() {
        if (pool) pool_finish(pool);
    }
};

TEST(WorkerPool, MisuseFailsAndSticks) {
    const EncoderConfig config16{2, 16, 44100, 0, 5, 0, 0};
    const EncoderConfig config24{2, 24, 44100, 0, 5, 0, 0};
    const int32_t samples32[4] = {1, 2, 3, 4};
    const int16_t samples16[4] = {1, 2, 3, 4};
    {
        TestPool t(config16, 2);
        EXPECT_EQ(pool_write(t.pool, samples32, 2, POOL_LAYOUT_INT32), 2);
        EXPECT_EQ(pool_write(t.pool, samples16, 2, POOL_LAYOUT_INT16), ENCODER_BAD_CALL) << "layout changed";
        EXPECT_EQ(pool_write(t.pool, samples32, 2, POOL_LAYOUT_INT32), ENCODER_BAD_CALL) << "sticky";
        EXPECT_EQ(pool_finish(t.pool), ENCODER_BAD_CALL);
        EXPECT_EQ(t.out.write_calls, 0);
    }
    {
        TestPool t(config24, 3);
        EXPECT_EQ(pool_write(t.pool, samples16, 2, POOL_LAYOUT_INT16), ENCODER_BAD_CALL) << "16-bit at 24 bits";
        EXPECT_EQ(pool_finish(t.pool), ENCODER_BAD_CALL);
    }
    {
        TestPool t(config16, 2);
        EXPECT_EQ(pool_write(t.pool, samples16, 2, 3), ENCODER_BAD_CALL) << "unknown layout";
    }
    {
        TestPool t(config16, 2);
        EXPECT_EQ(pool_write(t.pool, samples16, 0, POOL_LAYOUT_INT16), 0);
        EXPECT_EQ(pool_write(t.pool, samples16, 2, POOL_LAYOUT_INT16), 2);
        EXPECT_EQ(pool_finish(t.pool), 0);
        EXPECT_EQ(t.out.write_calls, 1);
        EXPECT_EQ(pool_write(t.pool, samples16, 2, POOL_LAYOUT_INT16), ENCODER_BAD_CALL) << "after the finish";
        EXPECT_EQ(pool_finish(t.pool), ENCODER_BAD_CALL);
    }
}

TEST(WorkerPool, PlanSizesAndChecks) {
    const EncoderConfig config{2, 16, 44100, 0, 5, 0, 0};
    PoolPlan plan;
    ASSERT_EQ(pool_plan(&config, 2, &plan), 0);
    EXPECT_EQ(plan.slot_count, 12u);
    // Jobs of 65536 bytes: 4 blocks of 4096 stereo 16-bit frames, one frame each.
    EXPECT_EQ(plan.blocks_per_job, 4u);
    EXPECT_EQ(plan.job_frames, 4u * 4096);
    EXPECT_EQ(plan.job_frame_limit, 4u);
    EXPECT_EQ(plan.slot_input_bytes, 2u * 4 * 4096 * 2);
    // Frame bound (4096 * 33 + 16 + 7) / 8 = 16898; 4 * (16898 + 1105) = 72012, down to 72000.
    EXPECT_EQ(plan.slot_output_bytes, 72000u);
    EXPECT_EQ(plan.slot_list_bytes, 64u);
    EXPECT_EQ(plan.main_config.flags, ENCODER_NO_INTAKE | ENCODER_LOW_MEMORY);
    EXPECT_EQ(plan.job_config.flags, ENCODER_NO_MD5 | ENCODER_NO_INTAKE);
    EXPECT_EQ(plan.main_config.level, 5u);
    EXPECT_EQ(plan.job_config.sample_rate, 44100u);

    const EncoderConfig wide{3, 24, 96000, 0, 5, 1000, ENCODER_NO_MD5 | ENCODER_LOW_MEMORY};
    ASSERT_EQ(pool_plan(&wide, 256, &plan), 0);
    EXPECT_EQ(plan.slot_count, 520u);
    EXPECT_EQ(plan.blocks_per_job, 5u);        // 65536 / (4 * 1000 * 3)
    EXPECT_EQ(plan.slot_input_bytes, 60032u);  // 5 * 4 * 1000 * 3 = 60000, up to 60032
    EXPECT_EQ(plan.main_config.flags, ENCODER_NO_MD5 | ENCODER_NO_INTAKE | ENCODER_LOW_MEMORY);
    EXPECT_EQ(plan.job_config.flags, ENCODER_NO_MD5 | ENCODER_LOW_MEMORY) << "PCM jobs need the intake above 16 bits";

    // Blocks per job and the frames a job can become, over block sizes and the search.
    struct JobShape {
        EncoderConfig config;
        uint32_t blocks_per_job;
        uint32_t job_frame_limit;
    };
    const JobShape shapes[] = {
        {{2, 16, 44100, 0, 0, 0, 0}, 14, 14},     // 1152-sample blocks
        {{2, 16, 44100, 0, 9, 0, 0}, 4, 4 * 32},  // the search splits each block into up to 32 frames
        {{8, 32, 44100, 0, 5, 4096, 0}, 1, 1},    // one block is above 65536 bytes
        {{1, 8, 8000, 0, 0, 16, 0}, 64, 64},      // 32-byte blocks: the most blocks a job takes
        {{2, 24, 96000, 0, 9, 0, 0}, 1, 32},      // blocks of 16384 at 96 kHz
    };
    for (const JobShape& shape : shapes) {
        SCOPED_TRACE("level " + std::to_string(shape.config.level) + ", " + std::to_string(shape.config.channels) +
                     " ch, " + std::to_string(shape.config.bits_per_sample) + " bits");
        ASSERT_EQ(pool_plan(&shape.config, 2, &plan), 0);
        EXPECT_EQ(plan.blocks_per_job, shape.blocks_per_job);
        EXPECT_EQ(plan.job_frames, shape.blocks_per_job * planned_block_size(shape.config));
        EXPECT_EQ(plan.job_frame_limit, shape.job_frame_limit);
        EXPECT_EQ(plan.slot_list_bytes, (8 * shape.job_frame_limit + 63) / 64 * 64);
    }

    EXPECT_EQ(pool_plan(nullptr, 2, &plan), ENCODER_BAD_CONFIG);
    EXPECT_EQ(pool_plan(&config, 0, &plan), ENCODER_BAD_CONFIG);
    EXPECT_EQ(pool_plan(&config, 257, &plan), ENCODER_BAD_CONFIG);
    EncoderConfig bad = config;
    bad.channels = 9;
    EXPECT_EQ(pool_plan(&bad, 2, &plan), ENCODER_BAD_CONFIG);

    ASSERT_EQ(pool_plan(&config, 3, &plan), 0);
    std::vector<uint8_t> memory(plan.total_bytes);
    WorkerPool* pool = reinterpret_cast<WorkerPool*>(&plan);
    EXPECT_EQ(pool_create(&pool, &config, 3, memory.data(), memory.size() - 1, capture_write, nullptr),
              ENCODER_NO_MEMORY);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(pool_create(&pool, &config, 3, nullptr, memory.size(), capture_write, nullptr), ENCODER_NO_MEMORY);
    EXPECT_EQ(pool_create(&pool, &config, 0, memory.data(), memory.size(), capture_write, nullptr), ENCODER_BAD_CONFIG);
    EXPECT_EQ(pool_create(nullptr, &config, 3, memory.data(), memory.size(), capture_write, nullptr),
              ENCODER_BAD_CONFIG);
    EXPECT_EQ(pool_create(&pool, &config, 3, memory.data(), memory.size(), nullptr, nullptr), ENCODER_BAD_CONFIG)
        << "encoder_init refuses a null write callback";
    EXPECT_EQ(pool, nullptr);
}

}  // namespace
