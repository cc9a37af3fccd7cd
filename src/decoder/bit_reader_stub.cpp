// Placeholder until the bit reader lands.
#include "decoder/decoder.h"

void crc_catch_up(Decoder*) {}
int32_t decoder_read_frame(Decoder*) { return DECODE_ERROR; }
int32_t decoder_seek(Decoder*, uint64_t) { return DECODE_ERROR; }
