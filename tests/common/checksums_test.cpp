#include <cstring>
#include <string>

#include "common/bits.h"
#include "common/crc.h"
#include "common/md5.h"
#include "support/support.h"

namespace {

std::string md5_hex(const std::string& text, size_t piece = 0) {
    Md5Context context;
    md5_init(&context);
    if (piece == 0) {
        md5_update(&context, text.data(), text.size());
    } else {
        for (size_t at = 0; at < text.size(); at += piece) {
            md5_update(&context, text.data() + at, std::min(piece, text.size() - at));
        }
    }
    uint8_t digest[16];
    md5_final(&context, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5_hex(c.text), c.digest) << '"' << c.text << '"';
        // Feeding the same bytes in odd pieces gives the same digest.
        for (size_t piece : {1, 3, 63, 64, 65}) EXPECT_EQ(md5_hex(c.text, piece), c.digest) << piece;
    }
}

// Whole blocks hashed eight steps at a time, paused anywhere between calls and handed
// back, continue the digest exactly as md5_update does: over the 80-digit RFC 1321 text
// repeated to 64 x 5 + 17 bytes, in pieces as the decoder queues them (the context's
// partial block completed first, whole blocks by steps, the tail by md5_update).
TEST(Md5, BlocksHashedByStepsContinueTheDigest) {
    std::string text;
    while (text.size() < 64 * 5 + 17)
        text += "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    text.resize(64 * 5 + 17);
    const std::string expected = md5_hex(text);
    for (size_t first : {0, 5, 64, 70}) {
        for (int pause : {0, 1, 7, 8, 100}) {
            Md5Context context;
            md5_init(&context);
            md5_update(&context, text.data(), first);
            const uint8_t* rest = reinterpret_cast<const uint8_t*>(text.data()) + first;
            size_t length = text.size() - first;
            const size_t used = size_t(context.byte_count & 63);
            if (used != 0) {
                md5_update(&context, rest, 64 - used);
                rest += 64 - used;
                length -= 64 - used;
            }
            Md5Steps steps;
            md5_steps_start(&steps, &context, rest, length / 64);
            context.byte_count += length / 64 * 64;
            for (int i = 0; i < pause; ++i) md5_eight_steps(&steps);
            md5_steps_finish(&steps, &context);
            md5_update(&context, rest + length / 64 * 64, length % 64);
            uint8_t digest[16];
            md5_final(&context, digest);
            char hex[33];
            for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            EXPECT_EQ(hex, expected) << "first " << first << ", pause " << pause;
        }
    }
    EXPECT_EQ(expected, md5_hex(text, 7));
}

TEST(Crc, ForcedPlainAndDetected) {
    const ChecksumKernels detected = checksum_kernels();
    KernelTables tables(true);
    EXPECT_EQ(detected.crc16 != checksum_kernels().crc16, cpu_features().pclmul);
}

TEST(Crc, FrameChecksums) {
    // CRC-8 of the sync bytes, and the decoder's starting value after 0xFF.
    EXPECT_EQ(crc8_update(crc8_update(0, 0xFF), 0xF8), 0x31);
    EXPECT_EQ(crc8_update(0, 0xFF), 0xF3);
    // CRC-16/UMTS ("BUYPASS") check value: polynomial 0x8005, initial 0, no reflection.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16_update(0, check, sizeof check), 0xFEE8);
    // The eight-byte step and the carry-less folding of long runs (64 and 16 bytes at a
    // time, from 128 bytes on) equal the byte-at-a-time fold on every length, alignment and
    // starting value.
    uint8_t bytes[5003];
    for (int i = 0; i < 5003; ++i) bytes[i] = uint8_t((i * 2654435761u) >> 13);
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 127, 128, 129, 143, 191, 192, 255, 256, 300, 4096, 5000}) {
        for (size_t offset : {0, 1, 3}) {
            for (const uint16_t start : {uint16_t(0x0000), uint16_t(0x1234), uint16_t(0xFFFF)}) {
                uint16_t one_at_a_time = start;
                for (size_t i = 0; i < length; ++i) one_at_a_time = crc16_update_byte(one_at_a_time, bytes[offset + i]);
                for (const bool plain : {false, true}) {
                    KernelTables tables(plain);
                    EXPECT_EQ(crc16_update(start, bytes + offset, length), one_at_a_time)
                        << length << " " << offset << " plain " << plain;
                }
            }
        }
    }
}

TEST(Bits, BitLength) {
    EXPECT_EQ(bit_length(0u), 0u);
    EXPECT_EQ(bit_length(1u), 1u);
    EXPECT_EQ(bit_length(3u), 2u);
    EXPECT_EQ(bit_length(4u), 3u);
    EXPECT_EQ(bit_length(0xFFFFFFFFu), 32u);
    EXPECT_EQ(bit_length64(uint64_t(1) << 40), 41u);
    EXPECT_EQ(bit_length64(0), 0u);
}

}  // namespace
