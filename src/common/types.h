// Records shared across the layers: the values of a STREAMINFO block, a metadata block,
// the decoder's check flags and the encoding options of the command line.
#pragma once

#include <cstdint>

// The values of a STREAMINFO block (RFC 9639 section 8.2).
struct StreamInfo {
    uint32_t sample_rate;
    uint8_t channels;         // 1..8
    uint8_t bits_per_sample;  // 4..32
    uint16_t min_block_size;
    uint16_t max_block_size;
    uint32_t min_frame_size;  // 0 = unknown
    uint32_t max_frame_size;  // 0 = unknown
    uint64_t total_samples;   // per channel; 0 = unknown
    uint8_t md5[16];          // all zero = not set
};

// One metadata block: the header's type and payload length, and the payload it owns
// (an allocation of length bytes, released with delete[]).
struct MetadataBlock {
    uint32_t type;    // 0..126
    uint32_t length;  // payload bytes
    uint8_t* data;
};

// What the decoder checks.
constexpr uint32_t CHECK_CRC = 1;  // frame CRC-16
constexpr uint32_t CHECK_MD5 = 2;  // MD5 of the audio against STREAMINFO

// A --picture request: the image file and the picture type in force when it was read,
// and what the long form TYPE|MIME|DESCRIPTION|WxHxDEPTH[/COLORS]|FILE states beside
// them. The strings point into the argument; what is not stated comes from the file.
struct PictureArg {
    const char* file;                   // UTF-8 name, points at the argument string
    uint32_t type;                      // 0..20 (RFC 9639 section 8.8)
    const char* mime_type = nullptr;    // mime_length printable ASCII bytes; null: sniffed
    uint32_t mime_length = 0;           // not terminated: the next '|' follows
    const char* description = nullptr;  // description_length bytes of UTF-8; null: empty
    uint32_t description_length = 0;
    bool has_dimensions = false;  // the four numbers below are stated, not sniffed
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;    // bits per pixel
    uint32_t colours = 0;  // indexed colours, 0 when not indexed
};

// The most threads an encode runs: -j caps its value here, and a worker pool takes
// 1..MAX_THREADS.
constexpr uint32_t MAX_THREADS = 256;

struct ReplayGainAlbum;  // the commands' record of an album being measured

// The encoding options of the command line, read by the encode command and the
// metadata builder. The arrays point at argument strings that outlive every command.
struct EncodeOptions {
    int32_t level = 5;            // 0..10
    int32_t block_size = 0;       // 0 = the level's default
    int32_t threads = 1;          // 1..MAX_THREADS
    const char** tags = nullptr;  // "NAME=VALUE" in command-line order
    // null, or one flag per tag: 1 when the tag is "NAME=FILE" and its value is that
    // file's text (--tag-from-file)
    const uint8_t* tag_from_file = nullptr;
    uint32_t tag_count = 0;
    PictureArg* pictures = nullptr;
    uint32_t picture_count = 0;
    double seek_interval = 10.0;             // seconds between seek points; 0 = no seek table
    uint32_t padding = 8192;                 // bytes of PADDING; 0 = none
    int32_t keep = 1;                        // keep the metadata of a FLAC input
    int32_t verify = 0;                      // decode what was written and check it
    int32_t ignore_chunk_sizes = 0;          // read PCM data to the end of the input, whatever its size says
    ReplayGainAlbum* replay_gain = nullptr;  // measure loudness into this album; null = not at all
    const char* cuesheet = nullptr;          // --cuesheet: the cue sheet file, or null
};

// Process-wide flags of the command line: -f, -s and --keep-foreign-metadata (a PCM
// input's chunks kept in APPLICATION blocks, and given back by a decode). Nothing else
// survives from one input to the next.
extern int force_overwrite;
extern int silent;
extern int keep_foreign_metadata;
