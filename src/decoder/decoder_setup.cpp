// Input buffer, sample area and status texts of the Decoder.
#include <cstring>

#include "common/format.h"
#include "decoder/decoder.h"

bool fill_buffer(Decoder* decoder) {
    if (decoder->at_end) return false;
    // A frame's CRC-16 must cover the bytes about to be replaced (bit_reader.cpp).
    extern void crc_catch_up(Decoder * decoder);
    if (decoder->crc_active) crc_catch_up(decoder);
    const size_t count = decoder->read(decoder->user, decoder->buffer, DECODER_BUFFER_BYTES);
    // A result of 0, or a failure reported as a huge size, is the end of the input.
    if (count == 0 || count > DECODER_BUFFER_BYTES) return false;
    decoder->buffer_offset += uint64_t(decoder->cur - decoder->buffer);
    decoder->cur = decoder->buffer;
    decoder->end = decoder->buffer + count;
    return true;
}

size_t decoder_sample_area_bytes(const StreamInfo* info) {
    const size_t per_sample = info->bits_per_sample == 32 && info->channels == 2 ? 8 : 4;
    return size_t(info->channels) * info->max_block_size * per_sample;
}

int32_t decoder_set_sample_area(Decoder* decoder, void* area, size_t area_bytes) {
    const StreamInfo& info = decoder->info;
    if (info.channels < 1 || info.channels > MAX_CHANNELS || info.bits_per_sample < MIN_BITS_PER_SAMPLE ||
        info.bits_per_sample > MAX_BITS_PER_SAMPLE || info.max_block_size < MIN_BLOCK_SIZE) {
        return DECODE_UNSUPPORTED;
    }
    const size_t needed = decoder_sample_area_bytes(&info);
    if (!area || area_bytes < needed || reinterpret_cast<uintptr_t>(area) % 8 != 0) return DECODE_OUT_OF_MEMORY;
    for (uint32_t c = 0; c < info.channels; ++c) {
        int32_t* array = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(area) + c * (needed / info.channels));
        decoder->channel_buffers[c] = array;
        decoder->output[c] = array;
    }
    decoder->check_crc = (decoder->check_flags & CHECK_CRC) != 0;
    md5_init(&decoder->md5_context);
    decoder->md5_finished = false;
    decoder->ready = true;
    return 0;
}

const char* decoder_status_text(int32_t status) {
    switch (status) {
    case DECODE_READ_ERROR: return "read error";
    case DECODE_UNSUPPORTED: return "not a FLAC stream this decoder takes";
    case DECODE_OUT_OF_MEMORY: return "out of memory";
    case DECODE_DAMAGED_FRAME: return "damaged frame";
    case DECODE_CRC_MISMATCH: return "frame CRC-16 mismatch";
    case DECODE_MD5_MISMATCH: return "MD5 of the audio differs from STREAMINFO";
    default: return "error";
    }
}
