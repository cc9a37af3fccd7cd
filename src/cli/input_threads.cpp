// Several inputs tested, decoded or listed at once (-j N with more than one input).
//
// N worker threads take the inputs strictly in command-line order; each runs the command
// exactly as a one-thread run would, but prints into a capture of its own. The main
// thread waits for the inputs in order and prints each one's capture when its turn
// comes, so the streams receive the same bytes, and the status is the same, as without
// -j. Two inputs that could touch one file never run at the same time: for decoding,
// inputs whose input or output file names (the part after the last separator, letter
// case ignored) meet; for every command, two readings of standard input. A later one of
// such a pair starts only when the earlier has finished, as it would in a one-thread run.
#include <cstring>
#include <new>
#include <unordered_map>

#include "cli/command_line.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t NO_JOB = UINT32_MAX;
constexpr int CONDITION_JOB_DONE = 0;  // workers wait for an earlier input they depend on
constexpr int CONDITION_PRINT = 1;     // the main thread waits for the next input in order

struct Job {
    const char* input;
    MessageCapture capture;
    uint32_t after[2];  // inputs that must have finished first, or NO_JOB
    int result;
    bool done;
};

struct Run {
    const CommandLine* line;
    const CommandTable* commands;
    Job* jobs;
    uint32_t count;
    uint32_t next;  // the next input to start
    PlatformLock* lock;
};

// FNV-1a of the name's last component, ASCII letters folded to lower case.
uint64_t file_key(const char* name) {
    const char* start = name;
    for (const char* c = name; *c; ++c) {
        if (*c == '/' || *c == '\\') start = c + 1;
    }
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char* c = start; *c; ++c) {
        const char folded = *c >= 'A' && *c <= 'Z' ? char(*c - 'A' + 'a') : *c;
        hash = (hash ^ uint8_t(folded)) * 0x100000001B3ull;
    }
    return hash;
}

constexpr uint64_t STANDARD_INPUT_KEY = 0;  // a key no file name gives in practice

// Fills every job's `after`: the last earlier input that touches one of its keys.
// Returns false when memory runs out.
bool plan_order(Run* run) {
    try {
        std::unordered_map<uint64_t, uint32_t> last_toucher;
        for (uint32_t i = 0; i < run->count; ++i) {
            Job* job = &run->jobs[i];
            uint64_t keys[2];
            uint32_t key_count = 0;
            const bool standard_input = std::strcmp(job->input, "-") == 0;
            if (standard_input) keys[key_count++] = STANDARD_INPUT_KEY;
            if (run->line->command == COMMAND_DECODE) {
                if (!standard_input) keys[key_count++] = file_key(job->input);
                char* output = replace_extension(job->input, run->line->raw ? ".raw" : ".wav");
                if (!output) return false;
                keys[key_count++] = file_key(output);
                delete[] output;
            }
            job->after[0] = job->after[1] = NO_JOB;
            // Earlier inputs only: an input decoded to its own name ("x.wav" holding FLAC)
            // has one key twice and must not wait for itself.
            for (uint32_t k = 0; k < key_count; ++k) {
                const auto found = last_toucher.find(keys[k]);
                if (found != last_toucher.end() && found->second != i) job->after[k] = found->second;
                last_toucher[keys[k]] = i;
            }
        }
    } catch (...) {
        return false;
    }
    return true;
}

bool may_start(const Run* run, const Job& job) {
    for (const uint32_t earlier : job.after) {
        if (earlier != NO_JOB && !run->jobs[earlier].done) return false;
    }
    return true;
}

void worker(void* argument) {
    Run* run = static_cast<Run*>(argument);
    platform_lock_enter(run->lock);
    for (;;) {
        while (run->next < run->count && !may_start(run, run->jobs[run->next])) {
            platform_condition_wait(run->lock, CONDITION_JOB_DONE);
        }
        if (run->next >= run->count) break;
        Job* job = &run->jobs[run->next++];
        platform_lock_leave(run->lock);

        capture_messages(&job->capture);
        const int result = run_input(run->line, &run->line->options, run->commands, job->input);
        capture_messages(nullptr);

        platform_lock_enter(run->lock);
        job->result = result;
        job->done = true;
        platform_condition_wake_all(run->lock, CONDITION_JOB_DONE);
        platform_condition_wake_all(run->lock, CONDITION_PRINT);
    }
    platform_lock_leave(run->lock);
}

}  // namespace

int run_inputs_at_once(const CommandLine* line, const CommandTable* commands, uint32_t threads, uint32_t* failed) {
    Run run = {line, commands, nullptr, line->inputs.count, 0, nullptr};
    if (threads > run.count) threads = run.count;
    run.jobs = new (std::nothrow) Job[run.count]();
    PlatformThread** workers = new (std::nothrow) PlatformThread*[threads]();
    run.lock = platform_lock_create();
    bool ready = run.jobs && workers && run.lock;
    if (ready) {
        for (uint32_t i = 0; i < run.count; ++i) run.jobs[i].input = line->inputs.names[i];
        ready = plan_order(&run);
    }
    uint32_t started = 0;
    if (ready) {
        for (; started < threads; ++started) {
            workers[started] = platform_thread_start(worker, &run);
            if (!workers[started]) break;
        }
    }
    int status = 0;
    if (started == 0) {
        // No thread: the inputs run here, one after the other.
        for (uint32_t i = 0; i < run.count; ++i) {
            const bool failure = run_input(line, &line->options, commands, line->inputs.names[i]) != 0;
            if (failure && failed) ++*failed;
            status |= failure;
        }
    } else {
        for (uint32_t i = 0; i < run.count; ++i) {
            Job* job = &run.jobs[i];
            platform_lock_enter(run.lock);
            while (!job->done) platform_condition_wait(run.lock, CONDITION_PRINT);
            platform_lock_leave(run.lock);
            replay_messages(&job->capture);
            if (job->result != 0 && failed) ++*failed;
            status |= job->result != 0;
        }
        for (uint32_t i = 0; i < started; ++i) platform_thread_join(workers[i]);
    }
    if (run.lock) platform_lock_destroy(run.lock);
    delete[] workers;
    delete[] run.jobs;
    return status;
}
