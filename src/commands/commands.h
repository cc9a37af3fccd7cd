// The commands run once per input by the command line. Each returns 0 on success or 1
// on failure, having printed its own messages. Main thread only.
#pragma once

#include <cstdint>

#include "common/types.h"

// Encodes a WAVE or FLAC input into a FLAC file (re-encoding in place through a
// temporary file when the output is the input).
int encode_file(const char* input, const char* output, const EncodeOptions* options);
// A --skip or --until value as the command line gave it: a sample number (per channel)
// or a time M:SS.ss that the stream's sample rate turns into one, counted from the start
// or, for --until, from the end or from the skip point. A sample number from the start
// is taken as it is, 0 meaning not given; the other forms are checked against the stream.
enum PositionOrigin : uint8_t {
    POSITION_START,
    POSITION_END,   // --until -N, -M:SS.ss
    POSITION_SKIP,  // --until +N, +M:SS.ss
};
struct SamplePosition {
    uint64_t samples = 0;  // the sample number when seconds < 0
    double seconds = -1;   // a time in seconds, or < 0
    PositionOrigin origin = POSITION_START;
    const char* text = nullptr;  // the value as given, for messages (points at the argument)
};
// The part of a stream to decode; the default is all of it.
struct DecodeRange {
    SamplePosition skip;
    SamplePosition until;
};
// From sample number skip to sample number until, each 0 when not given.
inline DecodeRange sample_range(uint64_t skip, uint64_t until) {
    DecodeRange range;
    range.skip.samples = skip;
    range.until.samples = until;
    return range;
}

// Threads a decode or test of one input uses (-j with one input): with 2 or more the
// frames are decoded on a thread of their own; 1 (the default) keeps it in one thread.
// Set before the commands run.
extern uint32_t decode_threads;
// Decodes (output set; "-" is standard output) or tests (output null) a FLAC input.
// through_errors (-F): a decode writes the frames that fail as silence, keeping the rest
// at their sample numbers; a test is the same either way.
int decode_file(const char* input, const char* output, int raw, uint32_t check_flags, const DecodeRange& range,
                bool through_errors);
// The extension of a decode's output named after its input: ".wav", or with
// --keep-foreign-metadata that of the container whose chunks a FLAC file keeps
// (foreign_extension). Never reads standard input or anything but a regular file.
const char* decode_extension(const char* input);
// Lists the format and metadata blocks of a FLAC input on standard output.
int list_file(const char* input);

// True when two names name one file: the same text, or the same file by identity (a
// link, "./x.flac").
bool same_input(const char* a, const char* b);
// True when names[i] names the file of an earlier name.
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
