// The speaker layout of a WAVE_FORMAT_EXTENSIBLE input, carried through FLAC the way the
// FLAC tools carry it: a Vorbis comment WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F. It is
// written only when the input's mask is not the default of RFC 9639's channel order
// (section 9.1.3, WAVE_CHANNEL_MASKS) for its channel count, and read back for the
// decoded WAVE's header. A mask that names more or fewer speakers than there are
// channels says nothing reliable and is ignored. Plain functions; any thread.
#pragma once

#include <cstdint>

#include "common/types.h"

// The mask WAVE_CHANNEL_MASKS gives a channel count; 0 beyond 8 channels.
uint32_t default_channel_mask(uint32_t channels);
// True when the mask names exactly `channels` speakers.
bool channel_mask_fits(uint32_t mask, uint32_t channels);
// The mask of the first WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment (name in any case,
// value "0x" and 1 to 8 hexadecimal digits) of a VORBIS_COMMENT payload, when it fits
// the channel count; 0 otherwise, and for a payload too damaged to walk.
uint32_t channel_mask_from_comments(const uint8_t* payload, uint32_t length, uint32_t channels);
// Adds the comment for `mask` to a VORBIS_COMMENT block whose comments run to its end
// (as the metadata builder makes it) when the mask fits the channel
// count, is not its default and the block has no such comment yet. Returns 0, or 1 when
// the block would grow too big ("tags too big for a FLAC metadata block\n" printed),
// cannot be walked, or memory runs out (no message).
int add_channel_mask_comment(MetadataBlock* comment_block, uint32_t mask, uint32_t channels);
