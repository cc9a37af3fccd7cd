// Worker pool: jobs of whole blocks, encoded on several threads, written and hashed in
// stream order. See worker_pool.h for the model; the invariants the code keeps:
//
//   next_output, next_md5 <= submitted and next_encode <= submitted;
//   retired = min(next_output, next_md5) (next_output alone without MD5), and
//   submitted - retired <= slot_count: a slot is refilled only once its job has been
//   both written and hashed, so slots[j % slot_count] holds job j while j is in flight.
//
// Who touches what: the slot of job `submitted` (being filled) belongs to the producer;
// a claimed slot's output, counters and frame lists to the worker encoding it; its
// input is only read from then on (by the encode task and the MD5 task, possibly at the
// same time); a done slot's output to the producer, which writes it. Every hand-over
// passes through the lock, so plain fields suffice.
#include "stream/worker_pool.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/format.h"
#include "platform/platform.h"

namespace {

constexpr int WORK_AVAILABLE = 0;  // condition the workers sleep on
constexpr int PROGRESS = 1;        // condition the producer sleeps on
// Room one block's output needs beyond the frame bound of one frame (its samples, one
// side bit per sample and one subframe header per channel): for each of up to
// MAX_SEARCH_FRAMES frames a header, a CRC-16 and a byte of padding, and for every frame
// after the first two more subframe headers (only two-channel blocks are split). That
// is 670 bytes; the margin keeps more, and a job that outgrows its slot fails with
// ENCODER_WRITE_FAILED instead of overrunning it.
constexpr uint32_t SLOT_OUTPUT_MARGIN = 1105;
static_assert(SLOT_OUTPUT_MARGIN >=
              MAX_SEARCH_FRAMES * (MAX_FRAME_HEADER_LENGTH + 2 + 1) + (MAX_SEARCH_FRAMES - 1) * 2);

enum JobFormat : uint8_t { JOB_INT16 = 0, JOB_INT32 = 1, JOB_PCM = 2 };

uint64_t round_up64(uint64_t bytes) { return (bytes + 63) & ~uint64_t(63); }
uint64_t round_down64(uint64_t bytes) { return bytes & ~uint64_t(63); }

// Memory sizes of the fixed records, in layout order.
struct PoolLayout {
    uint64_t pool_bytes;
    uint64_t workers_bytes;
    uint64_t slots_bytes;
    uint64_t encoder_bytes;  // one Encoder record
    uint64_t main_work_bytes;
    uint64_t job_work_bytes;
};

PoolLayout pool_layout(const EncoderPlan& main_plan, const EncoderPlan& job_plan, uint32_t threads,
                       uint32_t slot_count) {
    PoolLayout layout;
    layout.pool_bytes = round_up64(sizeof(WorkerPool));
    layout.workers_bytes = round_up64(uint64_t(threads) * sizeof(Worker));
    layout.slots_bytes = round_up64(uint64_t(slot_count) * sizeof(JobSlot));
    layout.encoder_bytes = round_up64(sizeof(Encoder));
    layout.main_work_bytes = round_up64(encoder_plan_total(&main_plan));
    layout.job_work_bytes = round_up64(encoder_plan_total(&job_plan));
    return layout;
}

JobSlot* slot_of(WorkerPool* pool, uint64_t job) { return &pool->slots[job % pool->slot_count]; }

uint64_t retired(const WorkerPool* pool) {
    return pool->md5_on && pool->next_md5 < pool->next_output ? pool->next_md5 : pool->next_output;
}

// --- Callbacks of a worker's Encoder (user = the Worker) -----------------------------

int slot_write(void* user, const uint8_t* bytes, size_t count) {
    const Worker* worker = static_cast<const Worker*>(user);
    JobSlot* slot = worker->job;
    if (count > worker->pool->slot_output_bytes - slot->out_bytes) return 1;
    std::memcpy(slot->output + slot->out_bytes, bytes, count);
    slot->out_bytes += uint32_t(count);
    return 0;
}

void slot_record_frame(void* user, uint64_t, uint64_t, uint32_t block_size, uint32_t frame_bytes) {
    const Worker* worker = static_cast<const Worker*>(user);
    JobSlot* slot = worker->job;
    if (slot->frame_count < worker->pool->job_frame_limit) {
        slot->block_sizes[slot->frame_count] = block_size;
        slot->frame_bytes[slot->frame_count] = frame_bytes;
    }
    slot->frame_count += 1;
}

// --- Tasks ---------------------------------------------------------------------------

SampleBlock block_of(const void* samples, bool samples_are_16bit, uint32_t channels) {
    SampleBlock block{};
    if (samples_are_16bit) {
        block.samples16 = static_cast<const int16_t*>(samples);
    } else {
        block.samples32 = static_cast<const int32_t*>(samples);
    }
    block.stride = channels;
    return block;
}

// The MD5 tasks carried along with an encode task: jobs first .. first + count - 1, their
// bytes already in FLAC's packing, handed to the job encoder `step` bytes (count blocks'
// worth, so that the MD5 keeps up with the encoders) at a time and never across a slot.
struct Md5Ride {
    WorkerPool* pool;
    uint64_t first;
    uint32_t count;
    const uint8_t* next;  // the current job's bytes not yet handed over
    size_t left;
    size_t step;
};

size_t job_md5_bytes(const WorkerPool* pool, const JobSlot* slot) {
    return size_t(slot->samples) * pool->channels * pool->bytes_per_sample;
}

// Hands the next step to the encoder, unless what it was given last is still waiting
// (a short block of PCM bytes that went into the intake). False when nothing is left.
bool ride_next(Encoder* encoder, Md5Ride* ride) {
    if (ride == nullptr || encoder->md5_ride != nullptr) return ride != nullptr;
    if (ride->left == 0) {
        if (ride->count == 0) return false;
        const JobSlot* slot = slot_of(ride->pool, ride->first);
        ride->first += 1;
        ride->count -= 1;
        ride->next = slot->input;
        ride->left = job_md5_bytes(ride->pool, slot);
    }
    const size_t length = ride->left < ride->step ? ride->left : ride->step;
    encoder->md5_ride = ride->next;
    encoder->md5_ride_bytes = length;
    ride->next += length;
    ride->left -= length;
    return true;
}

// Encodes one job with the worker's Encoder, placed in the stream as a single encoder
// would be at the job's first block: the frame numbers (fixed block size) and sample
// numbers (variable block size) of its headers are the single encoder's. The encoder's
// error and bytes_written are kept, so an encoder that failed keeps failing its later jobs.
// With md5_count > 0, the samples of jobs md5_first.. go into the main encoder's MD5
// meanwhile: the job encoder carries the stream's MD5 state and hashes md5_count blocks
// of them beside each block of its own (md5_busy makes this thread the only owner of
// that state); what its blocks leave is hashed after them.
void encode_job(Worker* worker, JobSlot* slot, uint64_t md5_first, uint32_t md5_count) {
    WorkerPool* pool = worker->pool;
    Encoder* encoder = worker->encoder;
    worker->job = slot;
    slot->out_bytes = 0;
    slot->frame_count = 0;

    encoder_start_job(encoder, slot->seq * pool->blocks_per_job);
    Md5Ride ride_state{};
    Md5Ride* ride = nullptr;
    if (md5_count > 0) {
        const size_t step = size_t(md5_count) * pool->block_size * pool->channels * pool->bytes_per_sample;
        ride_state = {pool, md5_first, md5_count, nullptr, 0, step};
        ride = &ride_state;
        encoder->md5_context = pool->main_encoder->md5_context;
    }

    int status = 0;
    const bool samples_are_16bit = pool->job_format != JOB_INT32;
    const size_t block_bytes = size_t(pool->block_size) * pool->channels *
                               (pool->job_format == JOB_PCM ? pool->bytes_per_sample
                                : samples_are_16bit         ? 2
                                                            : 4);
    const uint8_t* samples = slot->input;
    for (uint32_t left = slot->samples; left > 0 && status == 0; samples += block_bytes) {
        const uint32_t n = left < pool->block_size ? left : pool->block_size;
        ride_next(encoder, ride);
        if (pool->job_format == JOB_PCM) {
            const int32_t taken = encoder_write_pcm(encoder, samples, n);
            if (taken < 0) status = taken;
        } else {
            const SampleBlock block = block_of(samples, samples_are_16bit, pool->channels);
            status = encode_block(encoder, &block, n);
        }
        left -= n;
    }

    if (status == 0 && encoder->error == 0) {
        // A short last job given as PCM bytes is still in the intake buffer.
        if (encoder->intake_fill > 0) {
            const uint32_t frames = encoder->intake_fill;
            encoder->intake_fill = 0;
            ride_next(encoder, ride);
            const SampleBlock block = block_of(encoder->areas.intake, encoder->samples_are_16bit, pool->channels);
            status = encode_block(encoder, &block, frames);
        }
        if (status == 0) hand_over(encoder);
    }

    if (ride != nullptr) {
        // What the blocks did not take: a longer MD5 job, or a failure.
        while (ride_next(encoder, ride)) {
            md5_update(&encoder->md5_context, encoder->md5_ride, encoder->md5_ride_bytes);
            encoder->md5_ride = nullptr;
            encoder->md5_ride_bytes = 0;
        }
        pool->main_encoder->md5_context = encoder->md5_context;
    }

    if (status != 0) {
        slot->result = status;
    } else if (encoder->error != 0) {
        slot->result = encoder->error;
    } else if (slot->frame_count == 0 || slot->frame_count > pool->job_frame_limit) {
        slot->result = ENCODER_BAD_CALL;
    } else {
        slot->result = 0;
    }
    worker->job = nullptr;
}

// Hashes one job's samples into the main encoder's MD5.
void hash_job(WorkerPool* pool, const JobSlot* slot) {
    if (pool->job_format == JOB_PCM) {
        // PCM bytes are already laid out as the MD5 takes them.
        md5_update(&pool->main_encoder->md5_context, slot->input,
                   size_t(slot->samples) * pool->channels * pool->bytes_per_sample);
    } else {
        const SampleBlock block = block_of(slot->input, pool->job_format == JOB_INT16, pool->channels);
        md5_add_block(pool->main_encoder, &block, slot->samples);
    }
}

// Runs one task: encoding `slot`, hashing the next md5_count jobs (whose MD5 the caller
// has claimed), or both at once. Called with the lock held; the work itself runs outside it.
void run_task(Worker* worker, JobSlot* slot, uint32_t md5_count) {
    WorkerPool* pool = worker->pool;
    const uint64_t md5_first = pool->next_md5;
    platform_lock_leave(pool->lock);
    if (slot == nullptr) {
        hash_job(pool, slot_of(pool, md5_first));
    } else {
        encode_job(worker, slot, md5_first, md5_count);
    }
    platform_lock_enter(pool->lock);
    bool wake = false;
    if (md5_count > 0) {
        pool->md5_busy = 0;
        pool->next_md5 += md5_count;
        // A hashed job may free a slot, or end the last drain.
        wake = true;
    }
    if (slot != nullptr) {
        slot->done = 1;
        // Only the job that heads the output order lets the producer write.
        wake = wake || slot->seq == pool->next_output;
    }
    if (wake && pool->producer_asleep) platform_condition_wake_one(pool->lock, PROGRESS);
}

// True when the next MD5 task may run. Only one runs at a time and next_md5 only moves
// forward, so the MD5 takes the jobs in stream order. Lock held.
bool md5_task_ready(const WorkerPool* pool) {
    return pool->md5_on && !pool->md5_busy && pool->next_md5 < pool->submitted;
}

// Claims the next encode task and the MD5 tasks (md5_task_ready) up to it, at most one
// per thread and one more, and runs them together: the encoder hashes beside its own
// work, which costs less than either alone. The MD5 falls behind while the other threads
// encode plainly: one job per thread only keeps pace with them, and the one more lets it
// catch up before the slots fill with jobs waiting for it (each waits then for an MD5
// task on its own, which costs more than a ride).
void run_encode_and_md5(Worker* worker) {
    WorkerPool* pool = worker->pool;
    pool->md5_busy = 1;
    const uint64_t job = pool->next_encode;
    pool->next_encode += 1;
    const uint64_t behind = job + 1 - pool->next_md5;
    const uint64_t most = pool->thread_count + 1;
    run_task(worker, slot_of(pool, job), uint32_t(behind < most ? behind : most));
}

// The started threads' procedure: an encode task with the MD5 task when both are free
// and the slots allow it, else the MD5 task, else an encode task, else sleep.
void worker_main(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    WorkerPool* pool = worker->pool;
    platform_lock_enter(pool->lock);
    while (!pool->stop) {
        const bool encode_ready = pool->next_encode < pool->submitted;
        if (md5_task_ready(pool) && encode_ready && pool->ride_md5) {
            run_encode_and_md5(worker);
        } else if (md5_task_ready(pool) && (!pool->ride_md5 || pool->draining)) {
            pool->md5_busy = 1;
            run_task(worker, nullptr, 1);
        } else if (encode_ready) {
            const uint64_t job = pool->next_encode;
            pool->next_encode += 1;
            run_task(worker, slot_of(pool, job), 0);
        } else {
            pool->workers_asleep += 1;
            platform_condition_wait(pool->lock, WORK_AVAILABLE);
            pool->workers_asleep -= 1;
        }
    }
    platform_lock_leave(pool->lock);
}

// --- Producer side -------------------------------------------------------------------

// Hands the filled slot to the workers.
void submit_job(WorkerPool* pool) {
    JobSlot* slot = slot_of(pool, pool->submitted);
    slot->seq = pool->submitted;
    slot->samples = pool->fill;
    slot->done = 0;
    slot->result = 0;
    pool->fill = 0;

    platform_lock_enter(pool->lock);
    pool->submitted += 1;
    // A sleeping worker has nothing to do, so the new job (its MD5 or its encoding) is
    // its: the producer goes on filling.
    if (pool->workers_asleep > 0) platform_condition_wake_one(pool->lock, WORK_AVAILABLE);
    platform_lock_leave(pool->lock);
}

// Accounts a written job's frames in the main encoder (whose frame_callback runs here),
// block by block: the frames of one block add up to its samples. 0 or a status.
int account_job(WorkerPool* pool, const JobSlot* slot) {
    uint32_t first = 0;
    for (uint32_t left = slot->samples; left > 0;) {
        const uint32_t n = left < pool->block_size ? left : pool->block_size;
        uint32_t count = 0, sum = 0;
        while (sum < n && first + count < slot->frame_count) sum += slot->block_sizes[first + count++];
        if (sum != n) return ENCODER_BAD_CALL;
        const int status =
            encoder_add_frames(pool->main_encoder, n, slot->block_sizes + first, slot->frame_bytes + first, count);
        if (status != 0) return status;
        first += count;
        left -= n;
    }
    return first == slot->frame_count ? 0 : ENCODER_BAD_CALL;
}

// Writes one done job, in stream order, and accounts its frames. After the first
// failure nothing more is written.
void write_job(WorkerPool* pool, const JobSlot* slot) {
    if (pool->error != 0) return;
    int status = slot->result;
    if (status == 0) {
        status = pool->write(pool->user, slot->output, slot->out_bytes) != 0 ? ENCODER_WRITE_FAILED
                                                                             : account_job(pool, slot);
    }
    pool->error = status;
}

// Writes out finished jobs in order, and waits until a slot is free (all = false) or
// until every submitted job is written and hashed (all = true). While it waits, the
// producer runs tasks itself as worker 0: encode tasks first (the started workers take
// the MD5 first), the MD5 when nothing is left to encode or when it is the only thread.
// It sleeps only when no task is left to claim.
void drain(WorkerPool* pool, bool all) {
    Worker* self = &pool->workers[0];
    platform_lock_enter(pool->lock);
    pool->draining = 1;
    for (;;) {
        while (pool->next_output < pool->submitted && slot_of(pool, pool->next_output)->done) {
            const JobSlot* slot = slot_of(pool, pool->next_output);
            platform_lock_leave(pool->lock);
            write_job(pool, slot);
            platform_lock_enter(pool->lock);
            pool->next_output += 1;
        }
        const uint64_t in_flight = pool->submitted - retired(pool);
        if (all ? in_flight == 0 : in_flight < pool->slot_count) break;

        const bool nothing_to_encode = pool->next_encode == pool->submitted;
        // A started worker that left the MD5 to the next encode task may take it now.
        if (md5_task_ready(pool) && pool->ride_md5 && pool->workers_asleep > 0) {
            platform_condition_wake_one(pool->lock, WORK_AVAILABLE);
        }
        if (md5_task_ready(pool) && !nothing_to_encode && pool->ride_md5) {
            run_encode_and_md5(self);
        } else if (md5_task_ready(pool) && (pool->thread_count == 1 || nothing_to_encode)) {
            pool->md5_busy = 1;
            run_task(self, nullptr, 1);
        } else if (!nothing_to_encode) {
            const uint64_t job = pool->next_encode;
            pool->next_encode += 1;
            run_task(self, slot_of(pool, job), 0);
        } else {
            // The end of the head job or of an MD5 task wakes us (run_task).
            pool->producer_asleep = 1;
            platform_condition_wait(pool->lock, PROGRESS);
            pool->producer_asleep = 0;
        }
    }
    pool->draining = 0;
    platform_lock_leave(pool->lock);
}

// Stops and joins the started threads, then destroys the lock.
void pool_stop(WorkerPool* pool) {
    platform_lock_enter(pool->lock);
    pool->stop = 1;
    platform_condition_wake_all(pool->lock, WORK_AVAILABLE);
    platform_lock_leave(pool->lock);
    for (uint32_t i = 1; i <= pool->threads_started; ++i) {
        platform_thread_join(pool->workers[i].thread);
        pool->workers[i].thread = nullptr;
    }
    pool->threads_started = 0;
    platform_lock_destroy(pool->lock);
    pool->lock = nullptr;
}

// Copies k frames into the slot being filled, converted to the job format. False when a
// 32-bit value does not fit the stream's width: the single encoder refuses such a sample
// in the call that brings it (ENCODER_SAMPLE_RANGE), and so does pool_write, rather than
// letting a job find it later or cutting it to 16 bits.
bool copy_frames(WorkerPool* pool, const uint8_t* source, uint32_t frames, int layout) {
    uint8_t* input = slot_of(pool, pool->submitted)->input;
    const size_t count = size_t(frames) * pool->channels;  // samples
    const size_t first = size_t(pool->fill) * pool->channels;
    if (layout == POOL_LAYOUT_INT32 && pool->bits_per_sample < 32) {
        const int32_t* in = reinterpret_cast<const int32_t*>(source);
        uint32_t magnitude = 0;
        for (size_t i = 0; i < count; ++i) magnitude |= uint32_t(in[i] ^ (in[i] >> 31));
        if ((magnitude >> (pool->bits_per_sample - 1)) != 0) return false;
    }
    if (pool->job_format == JOB_PCM) {
        std::memcpy(input + first * pool->bytes_per_sample, source, count * pool->bytes_per_sample);
    } else if (pool->job_format == JOB_INT32) {
        std::memcpy(input + first * 4, source, count * 4);
    } else if (layout == POOL_LAYOUT_INT16) {
        std::memcpy(input + first * 2, source, count * 2);
    } else {
        int16_t* out = reinterpret_cast<int16_t*>(input) + first;
        if (layout == POOL_LAYOUT_INT32) {
            const int32_t* in = reinterpret_cast<const int32_t*>(source);
            for (size_t i = 0; i < count; ++i) out[i] = int16_t(in[i]);  // in range: checked above
        } else if (pool->bytes_per_sample == 1) {
            for (size_t i = 0; i < count; ++i) out[i] = int8_t(source[i]);
        } else {
            for (size_t i = 0; i < count; ++i) out[i] = int16_t(source[2 * i] | source[2 * i + 1] << 8);
        }
    }
    return true;
}

size_t layout_bytes_per_sample(const WorkerPool* pool, int layout) {
    return layout == POOL_LAYOUT_INT16 ? 2 : layout == POOL_LAYOUT_INT32 ? 4 : pool->bytes_per_sample;
}

}  // namespace

int pool_plan(const EncoderConfig* config, uint32_t threads, PoolPlan* plan) {
    if (!config || !plan || threads < 1 || threads > MAX_THREADS) return ENCODER_BAD_CONFIG;
    plan->main_config = *config;
    plan->main_config.flags = (config->flags & ENCODER_NO_MD5) | ENCODER_NO_INTAKE | ENCODER_LOW_MEMORY;
    plan->job_config = *config;
    plan->job_config.flags = ENCODER_NO_MD5 | (config->flags & ENCODER_LOW_MEMORY);
    // Above 16 bits a job given as PCM bytes goes through the job encoder's intake.
    if (config->bits_per_sample <= 16) plan->job_config.flags |= ENCODER_NO_INTAKE;

    EncoderPlan caller_plan, main_plan, job_plan;
    if (encoder_plan(config, &caller_plan) != 0 || encoder_plan(&plan->main_config, &main_plan) != 0 ||
        encoder_plan(&plan->job_config, &job_plan) != 0) {
        return ENCODER_BAD_CONFIG;
    }

    const uint64_t block_size = caller_plan.block_size;
    const uint64_t channels = config->channels;
    const uint64_t sample_bytes = config->bits_per_sample <= 16 ? 2 : 4;
    // A verbatim frame: every sample at full width plus one bit for a side channel,
    // and one subframe header byte per channel.
    const uint64_t frame_bound = (block_size * (channels * config->bits_per_sample + 1) + channels * 8 + 7) / 8;
    // Jobs of several blocks, so that handing one over (a few lock round trips and
    // wake-ups) stays small beside its work even at the fastest levels.
    const uint64_t blocks = POOL_JOB_INPUT_BYTES / (sample_bytes * block_size * channels);
    plan->slot_count = 2 * threads + 8;
    plan->blocks_per_job = uint32_t(blocks < 1 ? 1 : blocks > POOL_MAX_JOB_BLOCKS ? POOL_MAX_JOB_BLOCKS : blocks);
    plan->job_frames = plan->blocks_per_job * uint32_t(block_size);
    plan->job_frame_limit = plan->blocks_per_job * (job_plan.level.block_search_shift != 0 ? MAX_SEARCH_FRAMES : 1);
    plan->slot_input_bytes = round_up64(sample_bytes * plan->job_frames * channels);
    plan->slot_output_bytes = round_down64(plan->blocks_per_job * (frame_bound + SLOT_OUTPUT_MARGIN));
    plan->slot_list_bytes = round_up64(2 * sizeof(uint32_t) * uint64_t(plan->job_frame_limit));

    const PoolLayout layout = pool_layout(main_plan, job_plan, threads, plan->slot_count);
    plan->total_bytes = 63 + layout.pool_bytes + layout.workers_bytes + layout.slots_bytes + layout.encoder_bytes +
                        layout.main_work_bytes + threads * (layout.encoder_bytes + layout.job_work_bytes) +
                        plan->slot_count * (plan->slot_input_bytes + plan->slot_output_bytes + plan->slot_list_bytes);
    return 0;
}

int pool_create(WorkerPool** out, const EncoderConfig* config, uint32_t threads, void* memory, size_t size,
                EncoderWriteCallback write, void* user) {
    if (!out) return ENCODER_BAD_CONFIG;
    *out = nullptr;
    PoolPlan plan;
    if (pool_plan(config, threads, &plan) != 0) return ENCODER_BAD_CONFIG;
    if (!memory || size < plan.total_bytes) return ENCODER_NO_MEMORY;
    EncoderPlan main_plan, job_plan;
    encoder_plan(&plan.main_config, &main_plan);
    encoder_plan(&plan.job_config, &job_plan);
    const PoolLayout layout = pool_layout(main_plan, job_plan, threads, plan.slot_count);

    // Carve the block in its fixed order; every area starts 64-byte aligned.
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    uint8_t* cursor = static_cast<uint8_t*>(memory) + ((64 - start % 64) % 64);
    auto take = [&cursor](uint64_t bytes) {
        uint8_t* area = cursor;
        cursor += bytes;
        return area;
    };
    WorkerPool* pool = reinterpret_cast<WorkerPool*>(take(layout.pool_bytes));
    std::memset(static_cast<void*>(pool), 0, sizeof(WorkerPool));
    pool->workers = reinterpret_cast<Worker*>(take(layout.workers_bytes));
    pool->slots = reinterpret_cast<JobSlot*>(take(layout.slots_bytes));
    pool->main_encoder = reinterpret_cast<Encoder*>(take(layout.encoder_bytes));
    int status = encoder_init(pool->main_encoder, &plan.main_config, take(layout.main_work_bytes),
                              layout.main_work_bytes, write, user);
    if (status != 0) return status;

    pool->thread_count = threads;
    pool->slot_count = plan.slot_count;
    pool->slot_output_bytes = uint32_t(plan.slot_output_bytes);
    pool->block_size = pool->main_encoder->block_size;
    pool->blocks_per_job = plan.blocks_per_job;
    pool->job_frames = plan.job_frames;
    pool->job_frame_limit = plan.job_frame_limit;
    pool->channels = uint8_t(config->channels);
    pool->bits_per_sample = uint8_t(config->bits_per_sample);
    pool->bytes_per_sample = uint8_t((config->bits_per_sample + 7) / 8);
    pool->md5_on = (config->flags & ENCODER_NO_MD5) == 0;
    pool->write = write;
    pool->user = user;

    for (uint32_t i = 0; i < threads; ++i) {
        Worker* worker = &pool->workers[i];
        worker->pool = pool;
        worker->encoder = reinterpret_cast<Encoder*>(take(layout.encoder_bytes));
        worker->job = nullptr;
        worker->thread = nullptr;
        status = encoder_init(worker->encoder, &plan.job_config, take(layout.job_work_bytes), layout.job_work_bytes,
                              slot_write, worker);
        if (status != 0) return status;
        worker->encoder->frame_callback = slot_record_frame;
    }
    for (uint32_t i = 0; i < plan.slot_count; ++i) {
        JobSlot* slot = &pool->slots[i];
        std::memset(static_cast<void*>(slot), 0, sizeof(JobSlot));
        slot->input = take(plan.slot_input_bytes);
        slot->output = take(plan.slot_output_bytes);
        slot->block_sizes = reinterpret_cast<uint32_t*>(take(plan.slot_list_bytes));
        slot->frame_bytes = slot->block_sizes + plan.job_frame_limit;
    }

    pool->lock = platform_lock_create();
    if (!pool->lock) return ENCODER_BAD_CALL;
    for (uint32_t i = 1; i < threads; ++i) {
        pool->workers[i].thread = platform_thread_start(worker_main, &pool->workers[i]);
        if (!pool->workers[i].thread) {
            pool_stop(pool);
            return ENCODER_BAD_CALL;
        }
        pool->threads_started = i;
    }
    *out = pool;
    return 0;
}

int32_t pool_write(WorkerPool* pool, const void* samples, size_t frames, int layout) {
    if (!pool) return ENCODER_BAD_CALL;
    if (pool->error != 0) return pool->error;
    const bool known_layout = layout == POOL_LAYOUT_INT16 || layout == POOL_LAYOUT_INT32 || layout == POOL_LAYOUT_PCM;
    if (pool->finished || !known_layout || (pool->layout_fixed && layout != pool->layout) ||
        (layout == POOL_LAYOUT_INT16 && pool->bits_per_sample > 16) || frames > size_t(INT32_MAX)) {
        pool->error = ENCODER_BAD_CALL;
        return pool->error;
    }
    if (!pool->layout_fixed) {
        pool->layout = uint8_t(layout);
        pool->layout_fixed = 1;
        pool->job_format = uint8_t(pool->bits_per_sample <= 16 ? int(JOB_INT16) : layout);
        // Slots whose bytes already are FLAC's packing (PCM bytes, or 9- to 16-bit
        // samples as int16 on a little-endian host) can be hashed as they lie.
        pool->ride_md5 = pool->md5_on && (pool->job_format == JOB_PCM ||
                                          (pool->job_format == JOB_INT16 && pool->bytes_per_sample == 2 &&
                                           std::endian::native == std::endian::little));
    }
    if (frames == 0) return 0;

    const uint8_t* source = static_cast<const uint8_t*>(samples);
    const size_t frame_bytes = layout_bytes_per_sample(pool, layout) * pool->channels;
    size_t remaining = frames;
    while (remaining > 0) {
        if (pool->fill == 0) {
            drain(pool, false);
            if (pool->error != 0) return pool->error;
        }
        const uint32_t room = pool->job_frames - pool->fill;
        const uint32_t k = remaining < room ? uint32_t(remaining) : room;
        if (!copy_frames(pool, source, k, layout)) {
            // The jobs before this one are written, as when a job fails.
            drain(pool, true);
            if (pool->error == 0) pool->error = ENCODER_SAMPLE_RANGE;
            return pool->error;
        }
        source += k * frame_bytes;
        remaining -= k;
        pool->fill += k;
        if (pool->fill == pool->job_frames) submit_job(pool);
    }
    return int32_t(frames);
}

int pool_drain(WorkerPool* pool) {
    if (!pool) return ENCODER_BAD_CALL;
    if (pool->error == 0 && !pool->finished) drain(pool, true);
    return pool->error;
}

int pool_finish(WorkerPool* pool) {
    if (!pool) return ENCODER_BAD_CALL;
    if (pool->finished) return pool->error;
    if (pool->error == 0 && pool->fill > 0) submit_job(pool);
    if (pool->error == 0) drain(pool, true);
    pool_stop(pool);
    if (pool->error == 0) pool->error = encoder_finish(pool->main_encoder);
    pool->finished = 1;
    return pool->error;
}
