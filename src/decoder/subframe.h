// Subframes and residuals (RFC 9639 sections 9.2 and 9.2.7): turns one subframe into the
// samples of one channel.
//
// CONSTANT, VERBATIM, FIXED (orders 0..4) and LPC (orders 1..32) subframes, wasted bits,
// residual coding methods 0 and 1 with escaped partitions. Samples are 32-bit; the side
// channel of 32-bit stereo needs 33 bits and takes decode_subframe_wide into 64-bit places.
// In the 32-bit path the residual is decoded and the prediction added in one pass by the
// batch routines of residual_runs.h. The Decoder's reference_path flag routes every
// residual through the plain field reader and the generic restorations instead, so tests
// can compare the two.
//
// A false result is a damaged subframe or a read past the end of the input; the caller
// tells them apart with ran_past_end. The channel array is the caller's (the Decoder's
// channel_buffers); nothing is allocated.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"
#include "decoder/residual_runs.h"

// Decodes a subframe of `width` bits per sample (bit depth plus 1 for a side channel,
// at most 32) into samples[0 .. block_size - 1].
bool decode_subframe(Decoder* decoder, int32_t* samples, uint32_t block_size, uint32_t width);
// The same for a 33-bit side channel, into 64-bit places. The upper half of the array
// holds the 32-bit residuals meanwhile.
bool decode_subframe_wide(Decoder* decoder, int64_t* samples, uint32_t block_size);

// Decodes the residual of a predicted subframe into places order .. block_size - 1 and
// adds the prediction: fixed of `order` when `lpc` is null, else LPC, with 32-bit sums
// unless `wide_sums`.
bool decode_residual(Decoder* decoder, int32_t* samples, uint32_t block_size, uint32_t order, const LpcPredictor* lpc,
                     bool wide_sums);
// Decodes the residual only into residuals[order .. block_size - 1].
bool decode_residual_plain(Decoder* decoder, int32_t* residuals, uint32_t block_size, uint32_t order);
