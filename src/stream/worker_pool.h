// Parallel encoding: a pool of N workers that encode a stream's blocks on N threads
// with output identical to a single Encoder.
//
// The stream is cut into jobs of a few whole blocks each (as many as fit in about 64 KiB
// of samples), so that handing a job over costs little beside its work. Jobs wait in
// 2N + 8 slots; any worker claims the next unclaimed job and encodes it with an Encoder
// of its own into the slot's output buffer, set up so that frame numbers and sample
// numbers are those of a single encoder (RFC 9639 section 9.1). A separate main Encoder
// keeps the MD5 of the audio (fed job by job, strictly in stream order, by one MD5 task
// at a time), the frame statistics and STREAMINFO; its frame_callback runs in stream
// order on the producer's thread.
//
// Threads: the caller of pool_write and pool_finish (the producer) is worker 0 and the
// only writer of output; pool_create starts N - 1 more threads, which take MD5 tasks
// first and encode tasks next. When the slots hold the MD5's own bytes (PCM bytes, or
// 9- to 16-bit samples on a little-endian host), a thread that finds both free takes
// them together: its encoder hashes the MD5 jobs beside its own blocks, as a single
// encoder hashes its input, and the started threads leave the MD5 alone to the next
// encode task unless the producer waits in drain. One lock guards the counters and each
// slot's done flag; workers sleep on work_available, the producer on progress. When the
// producer must wait for a free slot it runs tasks itself: encode tasks first (carrying
// the MD5 when it can), MD5 tasks when nothing is left to encode (or it is the only
// thread).
//
// Memory: the pool allocates nothing. pool_plan gives the size of one block of memory,
// the caller supplies it to pool_create, which lays out the pool, its workers, its
// slots and all encoders in it; the caller frees it after pool_finish. pool_finish must
// be called on every path once pool_create has succeeded: it stops the threads.
//
// Statuses are the Encoder's (stream_encoder.h). The first failing job in stream order
// sets the pool's sticky status; nothing of that job or of any later job is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"
#include "stream/stream_encoder.h"

// Sample layouts of pool_write, the inputs of encoder_write_int16, encoder_write_int32
// and encoder_write_pcm.
constexpr int POOL_LAYOUT_INT16 = 0;  // interleaved signed 16-bit; bits_per_sample <= 16 only
constexpr int POOL_LAYOUT_INT32 = 1;  // interleaved signed 32-bit
constexpr int POOL_LAYOUT_PCM = 2;    // interleaved little-endian, (bits_per_sample + 7) / 8 bytes each

// A job is as many whole blocks as fit in POOL_JOB_INPUT_BYTES of samples as slots hold
// them, at least 1 and at most POOL_MAX_JOB_BLOCKS.
constexpr uint64_t POOL_JOB_INPUT_BYTES = 65536;
constexpr uint32_t POOL_MAX_JOB_BLOCKS = 64;

struct PoolPlan {
    EncoderConfig main_config;   // keeps MD5, statistics, STREAMINFO: no intake, low memory
    EncoderConfig job_config;    // each worker's encoder: no MD5
    uint32_t slot_count;         // 2 * threads + 8: work queued for every thread while the producer encodes
    uint32_t blocks_per_job;     // 1..POOL_MAX_JOB_BLOCKS
    uint32_t job_frames;         // sample frames per job: blocks_per_job * block size
    uint32_t job_frame_limit;    // frames one job can become: blocks_per_job, * MAX_SEARCH_FRAMES with the search
    uint64_t slot_input_bytes;   // one job's samples as slots hold them, rounded up to 64
    uint64_t slot_output_bytes;  // room for one job's frames, rounded down to 64
    uint64_t slot_list_bytes;    // the job's two frame lists, rounded up to 64
    uint64_t total_bytes;        // memory pool_create needs
};

struct PlatformLock;
struct PlatformThread;
struct WorkerPool;

// One job: whole blocks of samples and, once encoded, their frames.
struct JobSlot {
    uint64_t seq;           // job number: its first block is block seq * blocks_per_job of the stream
    uint32_t samples;       // sample frames: job_frames, fewer for the last job
    uint32_t out_bytes;     // encoded bytes in output
    uint32_t frame_count;   // frames the job produced (above job_frame_limit: a failure)
    uint32_t done;          // 1 when encoding has ended, well or not (under the lock)
    int32_t result;         // 0 or the job's status
    uint32_t* block_sizes;  // samples of each frame, job_frame_limit entries
    uint32_t* frame_bytes;  // bytes of each frame, job_frame_limit entries
    uint8_t* input;         // samples as job_format holds them
    uint8_t* output;        // slot_output_bytes of encoded frames
};

// One thread's state; worker 0 is the producer's thread and has no handle.
struct Worker {
    WorkerPool* pool;
    Encoder* encoder;        // set up with the job configuration
    JobSlot* job;            // the slot being encoded, or null
    PlatformThread* thread;  // null for worker 0 and once joined
};

// Laid out by pool_create in the caller's memory. Fields marked (lock) are read and
// written only under `lock`; the others belong to the producer once created.
struct WorkerPool {
    PlatformLock* lock;        // with condition 0 work_available, 1 progress
    uint64_t submitted;        // (lock) jobs handed in; also the number of the job being filled
    uint64_t next_encode;      // (lock) jobs claimed for encoding
    uint64_t next_md5;         // (lock) jobs whose samples are in the MD5
    uint64_t next_output;      // (lock) jobs written out (or passed over after a failure)
    uint32_t md5_busy;         // (lock) an MD5 task is running
    uint32_t producer_asleep;  // (lock) the producer sleeps on progress
    uint32_t draining;         // (lock) the producer runs drain: it fills no slot meanwhile
    uint32_t workers_asleep;   // (lock) started workers sleeping on work_available
    uint32_t stop;             // (lock) the workers are to leave
    Encoder* main_encoder;     // MD5, statistics, STREAMINFO; its frame_callback is the caller's
    Worker* workers;           // thread_count workers
    JobSlot* slots;            // slot_count slots; job j lives in slots[j % slot_count]
    uint32_t thread_count;     // N, 1..MAX_THREADS
    uint32_t slot_count;       // 2N + 8
    uint32_t threads_started;  // workers 1..threads_started have a running thread
    uint32_t block_size;       // sample frames per block
    uint32_t blocks_per_job;   // from the plan
    uint32_t job_frames;       // sample frames per job: blocks_per_job * block_size
    uint32_t job_frame_limit;  // from the plan
    uint32_t fill;             // sample frames in the job being filled
    uint32_t slot_output_bytes;
    uint8_t channels;
    uint8_t bits_per_sample;
    uint8_t bytes_per_sample;  // (bits_per_sample + 7) / 8
    uint8_t job_format;        // how slots hold samples: 0 16-bit, 1 32-bit, 2 PCM bytes
    uint8_t layout;            // layout of the first pool_write
    uint8_t layout_fixed;
    uint8_t md5_on;    // the caller's configuration wants the MD5
    uint8_t ride_md5;  // encode tasks may carry the MD5 (the slots hold its bytes)
    uint8_t finished;  // pool_finish has run
    int32_t error;     // sticky status, set by the producer only
    EncoderWriteCallback write;
    void* user;
};

// Plans a pool for the configuration and 1..MAX_THREADS threads. Returns 0, or
// ENCODER_BAD_CONFIG when config is null, threads is out of range, or the caller's,
// the main or the job configuration fails encoder_plan.
int pool_plan(const EncoderConfig* config, uint32_t threads, PoolPlan* plan);

// Creates a pool in `memory` (at least the plan's total_bytes) and starts threads - 1
// threads. Output goes to write(user, bytes, count), once per job, on the producer's
// thread. Returns 0 with the pool in *out; ENCODER_BAD_CONFIG (out null or a bad plan),
// ENCODER_NO_MEMORY (memory null or too small), the status of a failing encoder_init,
// or ENCODER_BAD_CALL when a thread cannot be started (no thread is left running).
// *out is null on every failure. The caller may then set the frame_callback of
// (*out)->main_encoder (it runs in stream order), and after pool_finish take
// STREAMINFO from it with encoder_streaminfo.
int pool_create(WorkerPool** out, const EncoderConfig* config, uint32_t threads, void* memory, size_t size,
                EncoderWriteCallback write, void* user);

// Takes `frames` interleaved sample frames in one of the POOL_LAYOUT_* layouts; every
// call must use the layout of the first. Returns frames, or the pool's status (a failed
// job is reported at the start of the next job). ENCODER_SAMPLE_RANGE for a 32-bit
// value outside the stream's width, in the call that brings it, as the single encoder.
// ENCODER_BAD_CALL for a call after pool_finish, a change of layout, the 16-bit layout
// above 16 bits, an unknown layout or more than INT32_MAX frames.
int32_t pool_write(WorkerPool* pool, const void* samples, size_t frames, int layout);

// Writes out every job handed in so far (the job being filled waits for more samples)
// and returns the pool's status: a caller about to report a failure of its input learns
// first whether an earlier write failed, which a single encoder would have met before
// reading that far.
int pool_drain(WorkerPool* pool);

// Submits the last, short job, writes out everything, stops the threads and finishes
// the main encoder. Returns 0 or the status; a second call only returns it again.
int pool_finish(WorkerPool* pool);
