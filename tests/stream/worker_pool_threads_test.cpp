// The worker pool's threads: a thread that cannot start fails pool_create and leaves
// no thread running; pool_finish leaves none either.
//
// The test executable is linked with --wrap for platform_thread_start (see
// tests/CMakeLists.txt): every start passes through the wrapper below, which can refuse
// it and counts the threads still running.
#include <atomic>
#include <vector>

#include "platform/platform.h"
#include "stream/worker_pool.h"
#include "support/support.h"

namespace {

std::atomic<int> starts_allowed{-1};  // starts before the next one fails; -1 = no limit
std::atomic<int> threads_started{0};
std::atomic<int> threads_running{0};

struct CountedStart {
    void (*entry)(void*);
    void* argument;
};

void counted_entry(void* argument) {
    const CountedStart start = *static_cast<CountedStart*>(argument);
    delete static_cast<CountedStart*>(argument);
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

}  // namespace
