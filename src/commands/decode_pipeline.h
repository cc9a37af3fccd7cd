// Decoding one FLAC input on two threads (-t and -d with -j 2 or more).
//
// A decoding thread reads the frames in order, calling decoder_read_frame exactly as a
// one-thread decode does, and packs each delivered block into the next slot of a fixed
// ring: as the output writes it (WAVE or raw bytes) and, when that is not the form the
// MD5 takes (RFC 9639 section 8.2), as the MD5 takes it. The calling thread takes the
// frames in order, hashes them and does everything else itself (the output, the
// messages, the progress line), as the one-thread loop does, so what the run prints and
// writes cannot depend on the threads. Memory stays a few blocks' worth whatever the
// input's length: the decoding thread waits while every slot is full.
//
// From decode_pipeline_start to decode_pipeline_stop the decoder belongs to the decoding
// thread; the other functions are for the thread that started the pipeline.
#pragma once

#include <cstdint>

#include "decoder/decoder.h"

struct DecodePipeline;  // opaque

// What decoder_read_frame returned for one frame, with the decoder's fields a caller
// reads after it, as they were then.
struct PipelinedFrame {
    int32_t status;          // samples per channel delivered, 0 at the end of the stream, or a status
    uint64_t first_sample;   // the decoder's output_first_sample
    uint64_t lost_end;       // its lost_end
    uint64_t buffer_offset;  // its buffer_offset
    bool bytes_skipped;      // its bytes_skipped
    FrameFormat format;      // its frame_format
    const uint8_t* bytes;    // with an output: the delivered block packed for it, `status` sample instants;
                             // valid until the next decode_pipeline_next
};

// How the delivered blocks are packed for the output.
struct PipelineOutput {
    bool packed;          // there is an output (a decode, not a test)
    bool unsigned_bytes;  // WAVE's 8-bit samples, stored with 128 added
};

// Starts the decoding thread for a ready decoder (after any seek). The MD5 check, when
// the decoder makes it, moves to the pipeline: the decoder no longer hashes. `until`
// (0: none) is the end sample; the decoding thread stops after the frame that reaches
// it. Returns null, the decoder untouched, when a thread or the memory cannot be had:
// the caller then decodes in its own thread.
DecodePipeline* decode_pipeline_start(Decoder* decoder, const PipelineOutput& output, uint64_t until);

// The next frame in order, waiting for it; the previous frame's bytes are released. A
// delivered block is added to the MD5 here; at the end of the stream the comparison
// is made, and DECODE_MD5_MISMATCH given in place of the end when it differs. After the
// end, a read error, DECODE_ERROR or the frame that reaches `until`, the decoding thread
// has stopped and DECODE_ERROR follows.
const PipelinedFrame* decode_pipeline_next(DecodePipeline* pipeline);

// Stops the decoding thread, at any point, waits for it and frees the pipeline.
void decode_pipeline_stop(DecodePipeline* pipeline);
