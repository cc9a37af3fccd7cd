// The commands run once per input by the command line. Each returns 0 on success or 1
// on failure, having printed its own messages. Main thread only.
#pragma once

#include <cstdint>

#include "common/types.h"

// Encodes a WAVE or FLAC input into a FLAC file (re-encoding in place through a
// temporary file when the output is the input).
int encode_file(const char* input, const char* output, const EncodeOptions* options);
// Decodes (output set; "-" is standard output) or tests (output null) a FLAC input.
// skip and until are sample numbers per channel, 0 = not given.
int decode_file(const char* input, const char* output, int raw, uint32_t check_flags, uint64_t skip, uint64_t until);
// Lists the format and metadata blocks of a FLAC input on standard output.
int list_file(const char* input);

// True when names[i] names the file of an earlier name: the same text, or the same
// file by identity (a link, "./x.flac").
bool named_before(const char* const* names, uint32_t i);

// --edit: applies one metadata edit to every FLAC file in turn (a file named twice is
// edited once), writing only the metadata (formats/comment_editor.h). 0, or 1 when any
// file failed.
struct MetadataEdit;
int edit_files(const char* const* names, uint32_t count, const MetadataEdit* edit);

// ReplayGain 2.0 (see replay_gain.cpp). An album gathers the encodes of one command
// line run with --replay-gain (EncodeOptions.replay_gain points at it); null when
// memory runs out.
ReplayGainAlbum* replay_gain_album_create();
// Writes the track and album tags into every file the album took and frees it. Returns
// 0, or 1 when a file could not be tagged (after printing why).
int replay_gain_album_finish(ReplayGainAlbum* album);
// --add-replay-gain: measures every FLAC file by decoding it, then tags those that
// decoded, as one album. A file that fails to decode gets no tags. 0, or 1 when any
// file failed.
int add_replay_gain(const char* const* names, uint32_t count);
