// Variable block sizes (RFC 9639 section 9.1.1, blocking strategy bit): a full block may
// be coded as one frame or split recursively into halves, whichever the estimates say
// is smaller. Candidates are analysed by encode_frame into SearchRecords without being
// written; encode_frames writes the chosen ones afterwards, in block order. The records
// live in encoder->search_records (planned for block_size / smallest block + 5
// records): 0 .. MAX_SEARCH_DEPTH - 1 are the scratch records of the recursion depths,
// the output list follows them.
#include <cstring>

#include "encoder/lpc_analysis.h"

int block_search(Encoder* encoder, const SampleBlock* block, uint32_t n, int depth, uint32_t* count,
                 uint64_t* cost_out) {
    const uint32_t first_output = *count;
    SearchRecord* output = encoder->areas.search_records + MAX_SEARCH_DEPTH;
    SearchRecord* record =
        depth < int(MAX_SEARCH_DEPTH) ? &encoder->areas.search_records[depth] : &output[first_output];

    clear_split_estimates(encoder);
    const int status = encode_frame(encoder, block, n, record);
    if (status != 0) return status;

    const uint64_t whole = encoder->scratch.split_whole;
    const bool worth_splitting = depth < int(MAX_SEARCH_DEPTH) && n >= MIN_SPLIT_BLOCK && n % 2 == 0 && whole != 0 &&
                                 (whole >> encoder->level.block_search_shift) + encoder->scratch.split_halves < whole;
    if (worth_splitting) {
        const uint32_t half = n / 2;
        uint64_t first_cost = 0;
        uint64_t second_cost = 0;
        int result = block_search(encoder, block, half, depth + 1, count, &first_cost);
        if (result != 0) return result;
        const SampleBlock second = advance_block(block, half);
        result = block_search(encoder, &second, half, depth + 1, count, &second_cost);
        if (result != 0) return result;
        if (first_cost + second_cost < record->estimate) {
            *cost_out = first_cost + second_cost;
            return 0;
        }
        *count = first_output;
    }
    if (record != &output[first_output]) std::memcpy(&output[first_output], record, sizeof(SearchRecord));
    *count = first_output + 1;
    *cost_out = record->estimate;
    return 0;
}
