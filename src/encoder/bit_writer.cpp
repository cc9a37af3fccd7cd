// The bit writer (RFC 9639 section 9): bits into bytes, bytes to the write callback.
//
// Bits collect in a 64-bit accumulator and leave it as big-endian 32-bit words into a
// 256-byte staging buffer, which is handed to the write callback when full. The frame's
// CRC-16 is folded in lazily, over the staging bytes not yet covered, only at a hand-over
// and at the end of the frame. All state is in the Encoder's BitWriter; nothing here
// allocates. Frames are assembled from these calls in frame_writer.cpp.
#include "common/bits.h"
#include "common/crc.h"
#include "encoder/frame_encoder.h"

void put_bits(Encoder* encoder, uint32_t value, uint32_t count) {
    BitWriter& writer = encoder->writer;
    writer.acc = (writer.acc << count) | value;
    writer.pending += count;
    if (writer.pending >= 32) {
        writer.pending -= 32;
        if (writer.fill + 4 > STAGING_BYTES) hand_over(encoder);
        store_be(writer.staging + writer.fill, uint32_t(writer.acc >> writer.pending), 4);
        writer.fill += 4;
        writer.bytes_written += 4;
    }
}

void put_byte(Encoder* encoder, uint8_t byte) {
    BitWriter& writer = encoder->writer;
    if (writer.fill == STAGING_BYTES) hand_over(encoder);
    writer.staging[writer.fill++] = byte;
    writer.bytes_written += 1;
}

void update_crc16(Encoder* encoder) {
    BitWriter& writer = encoder->writer;
    writer.crc16 = crc16_update(uint16_t(writer.crc16), writer.staging + writer.crc_pos, writer.fill - writer.crc_pos);
    writer.crc_pos = writer.fill;
}

void hand_over(Encoder* encoder) {
    BitWriter& writer = encoder->writer;
    update_crc16(encoder);
    if (writer.fill > 0 && encoder->error == 0) {
        if (encoder->write_callback(encoder->user, writer.staging, writer.fill) != 0) {
            encoder->error = ENCODER_WRITE_FAILED;
        }
    }
    writer.fill = 0;
    writer.crc_pos = 0;
}

void align_to_byte(Encoder* encoder) {
    BitWriter& writer = encoder->writer;
    if (writer.pending % 8 != 0) put_bits(encoder, 0, 8 - writer.pending % 8);
    while (writer.pending > 0) {
        writer.pending -= 8;
        put_byte(encoder, uint8_t(writer.acc >> writer.pending));
    }
}
