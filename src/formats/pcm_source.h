// A PCM input as a source of samples for the encoder.
//
// The reader (wave_reader.h) leaves an opened input at its sample data; the source reads
// it in whole sample frames, up to PCM_SOURCE_FRAMES at a time, puts AIFF's byte order
// and signed bytes into WAVE's layout, and hands every chunk over in the form the encoder
// takes most cheaply: 16-bit values for 16-bit samples and for narrower ones in 2-byte
// containers, the packed little-endian bytes themselves for full 3- and 4-byte
// containers, 32-bit values for the rest. A data chunk of unknown length is read to the
// end of the input.
//
// The source owns its buffers (released with it) and borrows the reader, which must stay
// open while the source is read. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/wave_reader.h"

constexpr uint32_t PCM_SOURCE_FRAMES = 16384;  // sample frames per read

// The layout of a chunk's interleaved samples.
enum SampleForm {
    SAMPLES_INT16,  // int16_t values
    SAMPLES_INT32,  // int32_t values
    SAMPLES_PCM,    // little-endian two's complement of (bits_per_sample + 7) / 8 bytes each
};

// One read's samples, valid until the next read.
struct SampleChunk {
    SampleForm form;
    const void* samples;
    size_t frames;  // sample frames; 0 at the end of the data
};

struct PcmSource {
    const WaveReader* wave;
    uint64_t remaining;                    // sample frames still to read when the length is known
    std::unique_ptr<uint8_t[]> raw;        // the bytes as read, PCM_SOURCE_FRAMES frames
    std::unique_ptr<int32_t[]> samples32;  // converted samples, PCM_SOURCE_FRAMES frames each
    std::unique_ptr<int16_t[]> samples16;
    int failure;  // after a failed read: the system's reason, or 0 when the data ended early
};

// Readies the source over an opened reader whose containers are at most 4 bytes wide.
// Returns 0, or 1 when its buffers cannot be had (nothing printed).
int pcm_source_open(PcmSource* source, const WaveReader* wave);

// Reads the next chunk. Returns 0 with the chunk (0 frames at the end of the data), or 1
// for a failed read or an input that ends before its stated length (kept in failure, for
// pcm_source_report).
int pcm_source_read(PcmSource* source, SampleChunk* chunk);
// Prints the failure of the last read: "<name>: <reason>" for a failed read, "<name>: the
// data ends early" for an input cut short.
void pcm_source_report(const PcmSource* source, const char* name);
