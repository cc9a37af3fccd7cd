// Building the metadata blocks an encode writes after STREAMINFO (RFC 9639 section 8):
// VORBIS_COMMENT with the vendor string, the comments of a FLAC input and the -T tags;
// the APPLICATION, CUESHEET, PICTURE and reserved blocks kept from a FLAC input;
// PICTURE blocks from PNG, JPEG or GIF files; a SEEKTABLE planned here and filled while
// the frames are encoded; PADDING.
//
// The list owns every payload it holds (delete[]) and the seek points of its SEEKTABLE;
// free_metadata_list releases them. The list, with its seek plan, belongs to one encode:
// the encode's frame callback reaches it through the encoder's user pointer (the worker
// pool calls that callback from the thread that writes, in stream order).
#pragma once

#include <cstdint>

#include "common/types.h"
#include "formats/cue_sheet.h"

constexpr uint32_t METADATA_LIST_CAPACITY = 64;
constexpr uint32_t MAX_KEPT_AND_PICTURE_BLOCKS = 60;  // the list stops taking them here
constexpr uint32_t MAX_SEEK_POINTS = 65535;
constexpr uint32_t MAX_PICTURE_FILE_BYTES = 0xFFFFC0;  // 2^24 - 64: room for the PICTURE fields
constexpr uint64_t SEEK_PLACEHOLDER = 0xFFFFFFFFFFFFFFFF;

// The seek table of one encode: the points its frames fill, written over the
// SEEKTABLE block's payload at the end.
struct SeekPlan {
    uint64_t interval;     // samples between planned points, at least 1
    uint64_t next_target;  // sample number of the next planned point
    uint8_t* points;       // count x 18 bytes (RFC 9639 section 8.5), or null: no seek table
    uint32_t count;        // planned points, 1..65535
    uint32_t filled;       // points filled so far
};

// The blocks that follow STREAMINFO, in file order, and the plan of their SEEKTABLE.
struct MetadataList {
    MetadataBlock blocks[METADATA_LIST_CAPACITY];
    uint32_t count;
    SeekPlan seek_plan;  // points null when the list has no SEEKTABLE
};

// Fills an empty list: VORBIS_COMMENT, kept blocks of a FLAC input (kept may be null; its
// CUESHEET is left out when options->cuesheet names a sheet to replace it), pictures,
// SEEKTABLE (planned into the list's seek_plan when seek_interval > 0, total_samples is
// known and the output is a file), PADDING. Returns 0, or 1 when a block could not be
// built (its message, if any, printed). The list may hold blocks after a failure.
int build_metadata_blocks(MetadataList* list, const MetadataBlock* kept, uint32_t kept_count,
                          const EncodeOptions* options, uint32_t sample_rate, uint64_t total_samples,
                          bool output_is_stdout);

// The CUESHEET block of a cue sheet file, put right after the VORBIS_COMMENT (where the
// kept blocks begin; build_metadata_blocks keeps no CUESHEET of a FLAC input when
// options->cuesheet is set, so the sheet replaces it). Returns 0, or 1 after
// build_cuesheet's message. The list must have room for one more block.
int add_cuesheet_block(MetadataList* list, const char* cue_file, const CueAudio* audio);

// The VORBIS_COMMENT payload: vendor string, the complete comments of the first kept
// VORBIS_COMMENT of at least 8 bytes, then the tags (a --tag-from-file tag with its
// file's text as the value). Null when it is too big for a block ("tags too big for a
// FLAC metadata block\n"), when a tag file cannot be read or is not UTF-8 text
// ("%s: ..." with the file's name), or when memory runs out (no message).
uint8_t* build_vorbis_comment(const MetadataBlock* kept, uint32_t kept_count, const EncodeOptions* options,
                              uint32_t* length);

// What the first bytes of an image file say about it (RFC 9639 section 8.8).
struct ImageInfo {
    const char* mime_type;  // "image/png", "image/jpeg" or "image/gif"
    uint32_t width;
    uint32_t height;
    uint32_t depth;    // bits per pixel
    uint32_t colours;  // indexed colours, 0 when not indexed (or not known)
};

// Sniffs a PNG, JPEG or GIF image. Returns false for anything else.
bool sniff_image(const uint8_t* bytes, uint64_t size, ImageInfo* info);

// The PICTURE payload of an image file, with the type, MIME type, description and
// dimensions the PictureArg states and the rest sniffed. Null after printing "%s: ..."
// (cannot open, empty or too big, read error, not a PNG, JPEG or GIF file, not the kind
// its stated MIME type says), or when memory runs out.
uint8_t* build_picture(const PictureArg* picture, uint32_t* length);

// Notes a frame of block_size samples from first_sample on, start_offset bytes after the
// first frame: takes every planned target below the frame's end and gives at most one
// point per frame. Nothing happens without a seek table.
void record_seek_point(SeekPlan* plan, uint64_t first_sample, uint64_t start_offset, uint32_t block_size);
// Turns the points not filled into placeholders.
void finish_seek_table(SeekPlan* plan);

// Frees every payload and the seek points, and empties the list.
void free_metadata_list(MetadataList* list);
