// The worker pool's threads: a thread that cannot start fails pool_create and leaves
// no thread running; pool_finish leaves none either.
//
// The test executable is linked with --wrap for platform_thread_start (see
// tests/CMakeLists.txt): every start passes through the wrapper below, which can refuse
// it and counts the threads still running.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stream/worker_pool.h"
#include "support/support.h"

namespace {

std::atomic<int> starts_allowed{-1};  // starts before the next one fails; -1 = no limit
std::atomic<int> threads_started{0};
std::atomic<int> threads_running{0};

// While held, started threads wait before they enter the pool.
std::mutex gate_mutex;
std::condition_variable gate_opened;
bool gate_held = false;

void hold_threads(bool held) {
    {
        std::lock_guard<std::mutex> guard(gate_mutex);
        gate_held = held;
    }
    gate_opened.notify_all();
}

struct CountedStart {
    void (*entry)(void*);
    void* argument;
};

void counted_entry(void* argument) {
    const CountedStart start = *static_cast<CountedStart*>(argument);
    delete static_cast<CountedStart*>(argument);
    {
        std::unique_lock<std::mutex> guard(gate_mutex);
        gate_opened.wait(guard, [] { return !gate_held; });
    }
    start.entry(start.argument);
    threads_running -= 1;
}

}  // namespace

extern "C" PlatformThread* __real__Z21platform_thread_startPFvPvES_(void (*entry)(void*), void* argument);

extern "C" PlatformThread* __wrap__Z21platform_thread_startPFvPvES_(void (*entry)(void*), void* argument) {
    if (starts_allowed == 0) return nullptr;
    if (starts_allowed > 0) starts_allowed -= 1;
    threads_started += 1;
    threads_running += 1;
    PlatformThread* thread = __real__Z21platform_thread_startPFvPvES_(counted_entry, new CountedStart{entry, argument});
    if (!thread) threads_running -= 1;
    return thread;
}

namespace {

int discard_write(void*, const uint8_t*, size_t) { return 0; }

TEST(WorkerPoolThreads, FailedThreadStartLeavesNoThreadRunning) {
    const EncoderConfig config{2, 16, 44100, 0, 5, 0, 0};
    PoolPlan plan;
    ASSERT_EQ(pool_plan(&config, 8, &plan), 0);
    std::vector<uint8_t> memory(plan.total_bytes);
    for (const int allowed : {0, 1, 6}) {
        SCOPED_TRACE("starts allowed: " + std::to_string(allowed));
        starts_allowed = allowed;
        threads_started = 0;
        WorkerPool* pool = nullptr;
        EXPECT_EQ(pool_create(&pool, &config, 8, memory.data(), memory.size(), discard_write, nullptr),
                  ENCODER_BAD_CALL);
        EXPECT_EQ(pool, nullptr);
        EXPECT_EQ(threads_started, allowed);
        EXPECT_EQ(threads_running, 0);
    }

    // The same memory then holds a working pool, whose finish joins all its threads.
    starts_allowed = -1;
    threads_started = 0;
    WorkerPool* pool = nullptr;
    ASSERT_EQ(pool_create(&pool, &config, 8, memory.data(), memory.size(), discard_write, nullptr), 0);
    EXPECT_EQ(threads_started, 7) << "the caller is worker 0";
    const Audio audio = make_signal(Signal::Sine, 2, 16, 44100, 20000);
    EXPECT_EQ(pool_write(pool, audio.samples.data(), audio.frames(), POOL_LAYOUT_INT32), 20000);
    EXPECT_EQ(pool_finish(pool), 0);
    EXPECT_EQ(threads_running, 0);
}

// Holds the only started worker until the last job is written: the producer alone
// encodes and hashes the jobs, and never has more than slot_count of them in flight.
struct HeldRun {
    WorkerPool* pool = nullptr;
    std::string bytes;
    uint32_t writes = 0;
    uint32_t last_write = 0;      // the gate opens at this write
    bool producer_alone = false;  // the jobs encoded and hashed by the producer, seen at the last write
    bool back_pressure = true;    // submitted - retired <= slot_count at every write
};

int held_write(void* user, const uint8_t* bytes, size_t count) {
    HeldRun* run = static_cast<HeldRun*>(user);
    const WorkerPool* pool = run->pool;
    run->bytes.append(reinterpret_cast<const char*>(bytes), count);
    run->writes += 1;
    // The worker has not touched the pool yet, so its counters can be read here.
    const uint64_t retired = pool->next_md5 < pool->next_output ? pool->next_md5 : pool->next_output;
    run->back_pressure = run->back_pressure && pool->submitted - retired <= pool->slot_count;
    if (run->writes == run->last_write) {
        // Every job encoded, and every job but those the last slots hold hashed.
        run->producer_alone = pool->next_encode == pool->submitted && pool->next_md5 > 0 &&
                              pool->next_md5 + pool->slot_count >= pool->submitted;
        hold_threads(false);
    }
    return 0;
}

int collect_write(void* user, const uint8_t* bytes, size_t count) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), count);
    return 0;
}

TEST(WorkerPoolThreads, ProducerRunsEveryTaskWhileTheWorkerIsHeld) {
    const EncoderConfig config{2, 16, 44100, 0, 5, 1024, 0};
    PoolPlan plan;
    ASSERT_EQ(pool_plan(&config, 2, &plan), 0);
    const uint32_t jobs = 3 * plan.slot_count;
    const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, (jobs - 1) * size_t(plan.job_frames) + 10);
    std::vector<int16_t> samples(audio.samples.begin(), audio.samples.end());

    EncoderPlan single_plan;
    ASSERT_EQ(encoder_plan(&config, &single_plan), 0);
    std::vector<uint64_t> encoder_memory(encoder_plan_total(&single_plan) / 8 + 1);
    std::string expected;
    Encoder encoder;
    ASSERT_EQ(
        encoder_init(&encoder, &config, encoder_memory.data(), encoder_memory.size() * 8, collect_write, &expected), 0);
    ASSERT_EQ(encoder_write_int16(&encoder, samples.data(), audio.frames()), int32_t(audio.frames()));
    ASSERT_EQ(encoder_finish(&encoder), 0);
    uint8_t expected_info[34], got_info[34];
    encoder_streaminfo(&encoder, expected_info);

    std::vector<uint8_t> memory(plan.total_bytes);
    HeldRun run;
    run.last_write = jobs;
    hold_threads(true);
    ASSERT_EQ(pool_create(&run.pool, &config, 2, memory.data(), memory.size(), held_write, &run), 0);
    EXPECT_EQ(pool_write(run.pool, samples.data(), audio.frames(), POOL_LAYOUT_INT16), int32_t(audio.frames()));
    EXPECT_EQ(pool_finish(run.pool), 0);
    hold_threads(false);
    EXPECT_TRUE(run.producer_alone);
    EXPECT_TRUE(run.back_pressure);
    EXPECT_EQ(run.writes, jobs);
    EXPECT_TRUE(run.bytes == expected);
    encoder_streaminfo(run.pool->main_encoder, got_info);
    EXPECT_EQ(0, std::memcmp(got_info, expected_info, 34));
}

}  // namespace
