// Cue sheets of disc images: the text a CD ripper writes beside one WAVE of a whole disc
// (FILE, TRACK and INDEX lines, times MM:SS:FF in CD frames of 1/75 s), turned into the
// CUESHEET block of RFC 9639 section 8.7 for CD-DA audio: 44100 Hz, 2 channels, 16 bits,
// lead-in 88200 samples, track offsets in samples on 588-sample frames, index offsets
// relative to their track, and the lead-out track 170 at the stream's length.
//
// Read from the sheet: CATALOG (13 digits), TRACK (numbers going up one at a time; AUDIO,
// a data mode, or DATA as metaflac exports it), ISRC, FLAGS (PRE sets pre-emphasis; DCP,
// 4CH and SCMS are not in the block), INDEX (00 or 01 first in a track, then up one at a
// time; every time later than the one before, and before the end of the audio). PREGAP
// and POSTGAP name silence that the image does not hold, and REM and the CD-TEXT lines
// (TITLE, PERFORMER, ...) have no place in the block: they are checked or passed over.
// The text is UTF-8 or ASCII, with or without a byte-order mark, with LF or CR LF line
// ends; letter case of the keywords is not significant.
//
// Main thread; the payload is the caller's (delete[]).
#pragma once

#include <cstdint>

// What the sheet must fit: the audio being encoded.
struct CueAudio {
    const char* input;  // the input's name, for messages
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint64_t total_samples;  // 0 = not known in advance
};

// The CUESHEET payload of the sheet in file `name`. Null after printing
// "NAME: line N: ..." for a line that is malformed or does not fit the audio, or
// "NAME: ..." for the file or the sheet as a whole (cannot open, read error, too big,
// no track, audio that is not CD-DA or of unknown length), or "out of memory".
uint8_t* build_cuesheet(const char* name, const CueAudio* audio, uint32_t* length);
