// Writing decoded audio as WAVE (RIFF/WAVE with integer PCM) or as raw samples.
//
// The header is the 44-byte plain form (WAVE_FORMAT_PCM) for 1 or 2 channels of 8 or 16
// bits, and the 68-byte WAVE_FORMAT_EXTENSIBLE form for every other stream, with the
// speaker mask of RFC 9639's channel order (section 9.1.3) unless the stream states
// another (a WaveLayout's mask, which also asks for the extensible form). Data too big
// for RIFF's 32-bit sizes gets the RF64 form of EBU Tech 3306 on request: "RF64" in
// place of "RIFF", both 32-bit sizes 0xFFFFFFFF, and a 36-byte "ds64" chunk after
// "WAVE" with the 64-bit RIFF size, data size and sample count. Samples go out in containers
// of B = (bits_per_sample + 7) / 8 bytes, left-justified (a 20-bit sample becomes a
// 24-bit one whose 4 low bits are zero), least significant byte first, channels
// interleaved; 8-bit WAVE samples are unsigned, raw 8-bit samples stay signed.
// Plain functions on caller memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/types.h"

constexpr uint32_t WAVE_PLAIN_HEADER_LENGTH = 44;
constexpr uint32_t WAVE_EXTENSIBLE_HEADER_LENGTH = 68;
constexpr uint32_t RF64_DS64_CHUNK_LENGTH = 36;
constexpr uint32_t WAVE_MAX_HEADER_LENGTH = WAVE_EXTENSIBLE_HEADER_LENGTH + RF64_DS64_CHUNK_LENGTH;
// The largest data size a header states; the RIFF size computed from it (with the
// 68-byte header and a pad byte) still fits 32 bits.
constexpr uint64_t WAVE_MAX_DATA_SIZE = 4294967215;
// Speaker masks indexed by channel count (0 unused).
constexpr uint32_t WAVE_CHANNEL_MASKS[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// Bytes per sample in the output: (bits_per_sample + 7) / 8.
inline uint32_t wave_sample_bytes(const StreamInfo* info) { return (info->bits_per_sample + 7u) / 8u; }

// What a header states beyond STREAMINFO. The default is the plain RIFF header.
struct WaveLayout {
    uint32_t channel_mask = 0;  // speakers; 0 = WAVE_CHANNEL_MASKS' for the channel count
    bool rf64 = false;          // the RF64 form, sizes exact however large
};

// True when the data of samples_per_channel sample instants is larger than a RIFF
// header states (WAVE_MAX_DATA_SIZE): such a stream needs the RF64 form.
bool wave_needs_rf64(const StreamInfo* info, uint64_t samples_per_channel);

// Builds the header for samples_per_channel sample instants into `header` (room for
// WAVE_EXTENSIBLE_HEADER_LENGTH bytes with the default layout, WAVE_MAX_HEADER_LENGTH
// with RF64). Returns the header's length: 44 or 68, and 36 more in the RF64 form.
uint32_t build_wave_header(uint8_t* header, const StreamInfo* info, uint64_t samples_per_channel,
                           const WaveLayout& layout = {});
// Writes that header with a single write at the stream's position. Returns 0, or 1 when
// the stream took fewer than all its bytes.
int write_wave_header(FILE* stream, const StreamInfo* info, uint64_t samples_per_channel,
                      const WaveLayout& layout = {});

// Interleaves `count` sample instants of the channel arrays into `destination`
// (count x channels x B bytes) as described above; unsigned_bytes selects WAVE's 8-bit
// convention. The channels' samples must lie in the signed range of bits_per_sample.
void interleave_samples(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels, uint32_t count,
                        uint32_t bits_per_sample, bool unsigned_bytes);
// interleave_samples into a buffer that another thread reads next. 9- to 16-bit stereo
// (CD audio) goes past this processor's caches (streaming stores, on x86-64): the
// buffer's lines then need not be taken back from the reader's caches when it is
// filled again, which costs more than the packing. The stores are complete on return.
// Other layouts, and destinations that are not 16-byte aligned, as interleave_samples.
void interleave_samples_for_reader(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels,
                                   uint32_t count, uint32_t bits_per_sample, bool unsigned_bytes);
// The same, one byte at a time with no specialisation: the reference the fast versions
// are tested against.
void interleave_samples_reference(uint8_t* destination, const int32_t* const* channel_samples, uint32_t channels,
                                  uint32_t count, uint32_t bits_per_sample, bool unsigned_bytes);
