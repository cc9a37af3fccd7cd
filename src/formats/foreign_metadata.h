// Foreign chunks (--keep-foreign-metadata): everything in a RIFF/WAVE (RF64, BW64),
// Wave64 or AIFF/AIFF-C input other than its samples, kept in FLAC APPLICATION blocks
// (RFC 9639 section 8.4) so that a decode gives the original file back byte for byte.
//
// The layout is the reference encoder's, so that files move both ways: one APPLICATION
// block per chunk, in file order, each the 4-byte application id ("riff" for RIFF, RF64
// and BW64, "w64 " for Wave64, "aiff" for AIFF and AIFF-C) and then the chunk's bytes as
// stored: header, body and the pad byte after an odd body (Wave64: the padding to a
// multiple of 8). The first block holds the container's own header ("RIFF", "RF64" or
// "BW64", size, "WAVE"; Wave64's riff GUID, size and wave GUID; "FORM", size, "AIFF" or
// "AIFC"). The data chunk's block holds its header alone (AIFF: SSND's header with the
// offset and block size fields and the offset's bytes): the samples are the frames, and
// the pad after them follows from the data's size. Chunks after the data come last.
//
// The readers here only take bytes apart; the format and COMM bodies are read by the PCM
// readers' own parsers. A block that is not exactly one chunk is damaged, never a crash:
// every length is checked against the block in 64 bits. Main thread only; the records
// own their bytes (std::vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/types.h"
#include "formats/wave_reader.h"

enum ForeignContainer : uint8_t {
    FOREIGN_RIFF,    // RIFF, RF64, BW64: application id "riff"
    FOREIGN_WAVE64,  // "w64 "
    FOREIGN_AIFF,    // AIFF and AIFF-C: "aiff"
};

// One stored chunk: its bytes inside a block, after the application id.
struct ForeignChunk {
    const uint8_t* bytes;
    uint32_t length;
};

// The foreign blocks of a FLAC stream, taken apart. Points into the blocks read.
struct ForeignLayout {
    ForeignContainer container = FOREIGN_RIFF;
    std::vector<ForeignChunk> chunks;  // [0] the container's header, then one per chunk
    size_t data_index = 0;             // the data chunk's (its header only); 0 = none found
    uint64_t data_bytes = 0;           // the sample bytes its size states
    uint32_t pad_after_data = 0;       // bytes after the samples up to the next chunk: 0..7
};

// "RIFF", "Wave64" or "AIFF", as the messages and --list name the container.
const char* foreign_container_name(ForeignContainer container);

// Finds and takes apart the foreign blocks among a stream's kept blocks. Returns 0 when
// there are none, 1 with the layout, or -1 when they are damaged (`problem` says how:
// a block that is not one whole chunk, no container header, mixed containers, no data
// chunk); the container is set whenever there are any.
int find_foreign_chunks(const MetadataBlock* blocks, uint32_t count, ForeignLayout* layout, const char** problem);

// How samples are stored in the container the chunks describe (from its format chunk).
struct ForeignSamples {
    bool big_endian = false;    // AIFF's order (not AIFF-C "sowt"): most significant byte first
    bool signed_bytes = false;  // 1-byte samples are two's complement (AIFF), not biased by 128
};

// Checks the chunks against a stream: the fmt or COMM chunk's channels, bits, container
// width and rate, AIFF's frame count, and the data chunk's size against total_samples.
// Returns 0 with the sample layout, or 1 after "<name>: the foreign ... chunks do not
// match the audio (...)" (or the format parser's own message).
int check_foreign_audio(const ForeignLayout& layout, const char* name, const StreamInfo& info, ForeignSamples* samples);

// --list: "  foreign RIFF chunks: bext, iXML, LIST\n" (the chunks other than the
// container's header, format, ds64 and data chunks, or "none"), printed only when the
// stream has foreign blocks that are whole.
void print_foreign_chunks(const MetadataBlock* blocks, uint32_t count);

// The file-name extension of the container the chunks came from (".wav", ".rf64",
// ".bw64", ".w64", ".aiff", ".aifc"), or null when the blocks name none.
const char* foreign_extension(const MetadataBlock* blocks, uint32_t count);

// The blocks an encode keeps for a PCM input: the APPLICATION payloads (id first) of
// every chunk, in file order, ready for build_metadata_blocks as kept blocks.
struct ForeignBlocks {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<MetadataBlock> blocks;  // type APPLICATION, pointing into payloads
};

// Reads the chunks of an opened PCM input (open_wave done, the file at its first
// sample): the header again from the start, and the chunks after the data to the end of
// the file; then puts the file back at its first sample. The input must be a file whose
// data size is stated; at most max_blocks chunks, each small enough for a block. Returns
// 0, or 1 after one "<name>: ..." message (nothing is to be written then).
int read_foreign_chunks(ForeignBlocks* out, const WaveReader* wave, const char* name, uint32_t max_blocks);

// What a decode writes around the samples when it gives the chunks back.
struct ForeignOutput {
    bool active = false;           // the chunks are written; otherwise a plain decode
    std::vector<uint8_t> header;   // every byte before the first sample
    std::vector<uint8_t> trailer;  // the pad after the samples and the chunks after them
    ForeignSamples samples;
};

// Plans a decode of a stream with foreign blocks to output_name. The chunks are left out,
// with "<input>: foreign RIFF chunks left out of ..." on standard error, for raw output,
// for part of the audio (`partial`: --skip or --until) and for an output whose name
// names another container (".wav", ".wave", ".rf64", ".bw64", ".w64", ".aif", ".aiff",
// ".aifc"; other names, standard output included, take the chunks' own). Returns 0
// (output->active says whether the chunks are written), or 1 after a message when they
// are damaged or do not match the audio: nothing is to be written then.
int plan_foreign_output(ForeignOutput* output, const char* input, const MetadataBlock* blocks, uint32_t count,
                        const StreamInfo& info, const char* output_name, bool raw, bool partial);

// Turns count interleaved samples of `width` bytes from WAVE's layout (little-endian,
// 1-byte samples biased by 128) into the container's.
void pack_foreign_samples(const ForeignSamples& samples, uint8_t* bytes, size_t count, uint32_t width);
