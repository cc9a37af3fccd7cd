// The sample area hand-over and the status texts of the Decoder.
#include "common/format.h"
#include "decoder/decoder.h"
#include "decoder/decoder_kernels.h"
#include "decoder/residual_runs.h"

namespace {

// Every status with a text of its own; anything else reads "error".
struct StatusText {
    int32_t status;
    const char* text;
};
constexpr StatusText STATUS_TEXTS[] = {
    {DECODE_ERROR, "error"},
    {DECODE_READ_ERROR, "read error"},
    {DECODE_UNSUPPORTED, "not a FLAC stream this decoder takes"},
    {DECODE_OUT_OF_MEMORY, "out of memory"},
    {DECODE_DAMAGED_FRAME, "damaged frame"},
    {DECODE_CRC_MISMATCH, "frame CRC-16 mismatch"},
    {DECODE_MD5_MISMATCH, "MD5 of the audio differs from STREAMINFO"},
    {DECODE_FORMAT_CHANGED, "the format changes"},
};

// A block packed for the MD5: (bits_per_sample + 7) / 8 bytes per sample, and 3 spare
// bytes for the packer's whole-word stores.
size_t md5_pack_bytes(const StreamInfo* info) {
    return size_t(info->channels) * info->max_block_size * ((info->bits_per_sample + 7) / 8) + 3;
}

}  // namespace

size_t decoder_sample_area_bytes(const StreamInfo* info) {
    // 32-bit stereo keeps its 33-bit side channel as 64-bit values.
    const size_t per_sample = info->bits_per_sample == 32 && info->channels == 2 ? 8 : 4;
    return size_t(info->channels) * info->max_block_size * per_sample + md5_pack_bytes(info);
}

int32_t decoder_set_sample_area(Decoder* decoder, void* area, size_t area_bytes) {
    const StreamInfo& info = decoder->info;
    if (info.channels < 1 || info.channels > MAX_CHANNELS || info.bits_per_sample < MIN_BITS_PER_SAMPLE ||
        info.bits_per_sample > MAX_BITS_PER_SAMPLE || info.max_block_size < MIN_BLOCK_SIZE) {
        return DECODE_UNSUPPORTED;
    }
    const size_t needed = decoder_sample_area_bytes(&info);
    if (!area || area_bytes < needed || reinterpret_cast<uintptr_t>(area) % 8 != 0) return DECODE_OUT_OF_MEMORY;
    const size_t channel_bytes = (needed - md5_pack_bytes(&info)) / info.channels;
    for (uint32_t c = 0; c < info.channels; ++c) {
        int32_t* array = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(area) + c * channel_bytes);
        decoder->channel_buffers[c] = array;
        decoder->output[c] = array;
    }
    decoder->check_crc = (decoder->check_flags & CHECK_CRC) != 0;
    decoder->kernels = &decoder_kernels();
    md5_init(&decoder->md5_context);
    decoder->md5_finished = false;
    decoder->md5_by_caller = false;
    decoder->md5_pack = static_cast<uint8_t*>(area) + channel_bytes * info.channels;
    decoder->md5_queue = Md5Queue{};
    decoder->counted_positions = info.min_block_size != info.max_block_size;
    decoder->numbers_count_frames = false;
    decoder->numbers_count_samples = false;
    decoder->position_known = true;  // frame 0 starts at sample 0
    decoder->next_frame_number = 0;
    decoder->next_first_sample = 0;
    decoder->ready = true;
    return 0;
}

const char* decoder_status_text(int32_t status) {
    for (const StatusText& entry : STATUS_TEXTS) {
        if (entry.status == status) return entry.text;
    }
    return "error";
}
