// ReplayGain 2.0 between the commands: the album that the encodes of one command line
// fill track by track, tagged after the last one (see commands.h for the entry points).
#pragma once

#include <cstdint>

#include "loudness/loudness.h"

struct ReplayGainAlbum;

// A meter for one track, or null when memory runs out (delete with
// replay_gain_meter_free).
LoudnessMeter* replay_gain_meter_new(uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate);
void replay_gain_meter_free(LoudnessMeter* meter);

// Hands a measured track to the album: `name` is the FLAC file to tag later. The
// meter's blocks move into the album; the meter stays the caller's. False when memory
// runs out (after printing "%s: out of memory\n").
bool replay_gain_album_add(ReplayGainAlbum* album, const char* name, LoudnessMeter* meter, uint32_t bits_per_sample);
