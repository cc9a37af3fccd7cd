// The level table and the memory plan of an encoder.
//
// encoder_plan checks a configuration and derives everything an encoder needs before it
// starts: the level's parameters, the block size, whether the stream uses variable block
// sizes, and the sizes of the seven work areas the caller supplies. It is pure and may
// be called from any thread.
#include "common/format.h"
#include "encoder/encoder.h"
#include "stream/stream_encoder.h"

// Levels 0-2 use fixed predictors only; 9 keeps FLAC's streamable subset up to 48 kHz
// (LPC order <= 12, block <= 4608); 10 and level 9 above 48 kHz do not.
constexpr LevelRow LEVEL_TABLE[LEVEL_COUNT] = {
    {.level = {.max_lpc_order = 0,
               .max_partition_order = 3,
               .stereo_search = 0,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 0,
               .partial_windows = 0,
               .partial_window_shift = 0,
               .block_search_shift = 0},
     .block_size = 1152},
    {.level = {.max_lpc_order = 0,
               .max_partition_order = 4,
               .stereo_search = 1,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 0,
               .partial_windows = 0,
               .partial_window_shift = 0,
               .block_search_shift = 0},
     .block_size = 1152},
    {.level = {.max_lpc_order = 0,
               .max_partition_order = 6,
               .stereo_search = 1,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 0,
               .partial_windows = 0,
               .partial_window_shift = 0,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 6,
               .max_partition_order = 5,
               .stereo_search = 1,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 15,
               .partial_windows = 0,
               .partial_window_shift = 0,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 8,
               .max_partition_order = 5,
               .stereo_search = 1,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 15,
               .partial_windows = 0,
               .partial_window_shift = 0,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 8,
               .max_partition_order = 6,
               .stereo_search = 2,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 15,
               .partial_windows = 0,
               .partial_window_shift = 0,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 8,
               .max_partition_order = 6,
               .stereo_search = 3,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 15,
               .partial_windows = 2,
               .partial_window_shift = 6,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 12,
               .max_partition_order = 6,
               .stereo_search = 2,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 15,
               .partial_windows = 2,
               .partial_window_shift = 6,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 12,
               .max_partition_order = 6,
               .stereo_search = 3,
               .extra_lpc_orders = 0,
               .max_lpc_precision = 15,
               .partial_windows = 3,
               .partial_window_shift = 10,
               .block_search_shift = 0},
     .block_size = 4096},
    {.level = {.max_lpc_order = 12,
               .max_partition_order = 6,
               .stereo_search = 3,
               .extra_lpc_orders = 1,
               .max_lpc_precision = 15,
               .partial_windows = 3,
               .partial_window_shift = 0,
               .block_search_shift = 9},
     .block_size = 4096},
    {.level = {.max_lpc_order = 32,
               .max_partition_order = 8,
               .stereo_search = 3,
               .extra_lpc_orders = 3,
               .max_lpc_precision = 15,
               .partial_windows = 3,
               .partial_window_shift = 0,
               .block_search_shift = 9},
     .block_size = 16384},
};

namespace {

constexpr uint32_t SUBSET_MAX_RATE = 48000;           // level 9 above this rate takes row 10
constexpr uint32_t SEARCH_FALLBACK_BLOCK = 4096;      // rows that search, when the search is impossible
// This floor holds even for a block shorter than RUN_LENGTH, and with ENCODER_LOW_MEMORY it is the
// whole buffer whatever the block size.
constexpr uint32_t LOW_MEMORY_RESIDUAL = RUN_LENGTH;  // samples of the residual buffer at least

// Rounds up to the next multiple of 8 and leaves exact multiples alone: 578 becomes 584, 2048
// stays 2048. encoder_init lays the areas end to end without padding of its own, so an area of
// 2-byte entries needs this to keep the next one aligned.
constexpr uint64_t round8(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

// Entry sizes of the areas, from the records that use them.
constexpr uint64_t PARTITION_SUM_BYTES = sizeof(*WorkAreas::partition_sums);
// The operand of sizeof is not evaluated, so the member's element type is measured without any
// WorkAreas object.
constexpr uint64_t WINDOW_ENTRY_BYTES = sizeof(*WorkAreas::window);
constexpr uint64_t RESIDUAL_ENTRY_BYTES = sizeof(*WorkAreas::residual);
static_assert(PARTITION_SUM_BYTES == 8 && WINDOW_ENTRY_BYTES == 2 && RESIDUAL_ENTRY_BYTES == 4,
              "the memory plan's sizes assume these entries");

}  // namespace

// Halves the block once without a test, then goes on while the result is even and still at least
// MIN_SPLIT_BLOCK, up to MAX_SEARCH_DEPTH halvings in total. An odd half ends it at once: 4098
// gives 2049. The caller must pass an even size. encoder_streaminfo also reports this value as the
// minimum block size until the stream is finished.
uint32_t smallest_search_block(uint32_t block_size) {
    uint32_t size = block_size / 2;
    // The count starts at 1 because the halving above is already the first level of the search.
    for (uint32_t halvings = 1; halvings < MAX_SEARCH_DEPTH && size % 2 == 0 && size >= MIN_SPLIT_BLOCK; ++halvings) {
        size /= 2;
    }
    return size;
}

// All checks come before the first write, so a rejected configuration leaves *plan untouched.
// After that the order matters: the level row decides the block size, the block size decides
// whether the search can run, and the area sizes follow from all three.
int encoder_plan(const EncoderConfig* config, EncoderPlan* plan) {
    if (config == nullptr || plan == nullptr) return ENCODER_BAD_CONFIG;
    if (config->channels < 1 || config->channels > MAX_CHANNELS) return ENCODER_BAD_CONFIG;
    if (config->bits_per_sample < MIN_BITS_PER_SAMPLE || config->bits_per_sample > MAX_BITS_PER_SAMPLE) {
        return ENCODER_BAD_CONFIG;
    }
    if (config->sample_rate < 1 || config->sample_rate > MAX_SAMPLE_RATE) return ENCODER_BAD_CONFIG;
    if (config->level >= LEVEL_COUNT) return ENCODER_BAD_CONFIG;
    // Zero is let through here and means that the level chooses the block size.
    if (config->block_size != 0 && (config->block_size < MIN_BLOCK_SIZE || config->block_size > MAX_BLOCK_SIZE)) {
        return ENCODER_BAD_CONFIG;
    }
    // encoder_streaminfo ORs this count into the low bits of a word whose next field starts at bit
    // 36, so it has to be bounded.
    if (config->total_samples >= MAX_TOTAL_SAMPLES) return ENCODER_BAD_CONFIG;

    // The whole row is swapped, block size included: level 9 at 96000 Hz gets blocks of 16384,
    // while at exactly 48000 Hz it keeps 4096.
    const bool beyond_subset = config->level == 9 && config->sample_rate > SUBSET_MAX_RATE;
    const LevelRow& row = LEVEL_TABLE[beyond_subset ? 10 : config->level];
    plan->level = row.level;
    // Clamped in the plan's copy, since the table is constant, and before has_lpc is taken from
    // it, so the areas below match the order really used.
    if (plan->level.max_lpc_order > MAX_LPC_ORDER) plan->level.max_lpc_order = uint8_t(MAX_LPC_ORDER);

    const bool has_lpc = plan->level.max_lpc_order != 0;
    // Of the table's rows, 9 and 10 have a nonzero shift. Mono, more than two channels or 32-bit
    // samples rule the search out even there.
    const bool search_possible =
        row.level.block_search_shift != 0 && has_lpc && config->channels == 2 && config->bits_per_sample < 32;
    bool forced = false;
    uint32_t block_size = row.block_size;
    // A size given by the caller wins over both the row's and the fallback, and the search may
    // still run on it. Without one, mono at level 10 drops from 16384 to 4096.
    if (config->block_size != 0) {
        block_size = config->block_size;
    } else if (row.level.block_search_shift != 0 && !search_possible) {
        block_size = SEARCH_FALLBACK_BLOCK;
        forced = true;
    }
    plan->block_size = block_size;

    // The shift copied with the row is cleared first and restored below if this block can really
    // be split. encode_hashing and encoder_streaminfo read a nonzero shift as a stream of variable
    // block sizes, so it must not survive when no search happens.
    plan->level.block_search_shift = 0;
    plan->search_records_bytes = 0;
    // A caller's block of 4097 fails the evenness test and keeps a fixed size, although its level
    // and format would allow the search.
    if (!forced && search_possible && block_size % 2 == 0 && block_size >= MIN_SPLIT_BLOCK) {
        // The list has room for a block cut entirely into the smallest pieces; if 4096 could be
        // split down to 512, that part would be 8 records.
        plan->level.block_search_shift = row.level.block_search_shift;
        // The output list's records, then one scratch record per recursion depth.
        plan->search_records_bytes =
            uint64_t(block_size / smallest_search_block(block_size) + MAX_SEARCH_DEPTH) * SEARCH_RECORD_BYTES;
    }

    const bool low_memory = (config->flags & ENCODER_LOW_MEMORY) != 0;
    // Must agree with samples_are_16bit in encoder_init, which decides the element type written
    // into the intake buffer. 24-bit samples therefore take 4 bytes here, not 3.
    const bool wide = config->bits_per_sample > 16;
    // Samples are held as 16-bit values up to 16 bits, else as 32-bit ones.
    const uint64_t sample_bytes = wide ? sizeof(int32_t) : sizeof(int16_t);
    // Partition sums of every order up to the planned one: 2^(order + 1) entries.
    plan->partition_sums_bytes = PARTITION_SUM_BYTES * (uint64_t(2) << plan->level.max_partition_order);
    // A size of zero makes encoder_init store a null pointer for this area.
    plan->lpc_work_bytes = !has_lpc ? 0 : plan->level.partial_windows != 0 ? LPC_WORK_PARTIAL_BYTES : LPC_WORK_BYTES;
    // One entry for every four samples: 4096 gives 1024 entries, 2048 bytes. A block of 1156 needs
    // 578 bytes, rounded to 584; unrounded, the 32-bit residual area that follows would be
    // misaligned.
    plan->window_bytes = has_lpc ? round8(WINDOW_ENTRY_BYTES * uint64_t(block_size / 4)) : 0;
    plan->residual_bytes = RESIDUAL_ENTRY_BYTES *
                           uint64_t(low_memory || block_size < LOW_MEMORY_RESIDUAL ? LOW_MEMORY_RESIDUAL : block_size);
    // In the table this holds for rows 8 to 10; rows 6 and 7 stop at two partial windows and get
    // no copy.
    const bool narrow =
        has_lpc && !low_memory && (plan->level.extra_lpc_orders != 0 || plan->level.partial_windows > 2);
    // Room for one channel of a block: 4096 samples take 8192 bytes at 16 bits and 16384 at 24.
    plan->narrow_copy_bytes = narrow ? round8(sample_bytes * block_size) : 0;
    // Holds one block of all channels interleaved, such as 2 * 4096 * 2 = 16384 bytes for 16-bit
    // stereo. Without it take_samples answers ENCODER_BAD_CALL, and blocks have to be passed to
    // encode_block directly. It is laid out last, so its size needs no rounding.
    plan->intake_bytes =
        (config->flags & ENCODER_NO_INTAKE) != 0 ? 0 : uint64_t(config->channels) * block_size * sample_bytes;
    return ENCODER_OK;
}

// Expects a plan that encoder_plan filled successfully. encoder_init compares this sum with the
// caller's memory before carving out the same areas, so an area added there must be added here
// too, or it would run past the checked size.
uint64_t encoder_plan_total(const EncoderPlan* plan) {
    return plan->partition_sums_bytes + plan->lpc_work_bytes + plan->search_records_bytes + plan->window_bytes +
           plan->residual_bytes + plan->narrow_copy_bytes + plan->intake_bytes;
}
