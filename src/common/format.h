// Limits and fixed sizes of the FLAC format (RFC 9639) and of this program's own
// streams. Every bound the code checks is named here, not written as a bare number.
#pragma once

#include <cstdint>

constexpr uint32_t MAX_CHANNELS = 8;
constexpr uint32_t MIN_BITS_PER_SAMPLE = 4;
constexpr uint32_t MAX_BITS_PER_SAMPLE = 32;
constexpr uint32_t MAX_SAMPLE_RATE = 1048575;  // 20-bit STREAMINFO field
constexpr uint32_t MIN_BLOCK_SIZE = 16;        // smallest block a stream may declare
constexpr uint32_t MAX_BLOCK_SIZE = 65535;     // 16-bit STREAMINFO field
constexpr uint32_t MAX_LPC_ORDER = 32;
constexpr uint32_t MAX_FIXED_ORDER = 4;
constexpr uint32_t MAX_RICE_PARTITION_ORDER = 15;          // 4-bit field
constexpr uint64_t MAX_TOTAL_SAMPLES = uint64_t(1) << 36;  // 36-bit STREAMINFO field (exclusive)
constexpr uint32_t MAX_FRAME_NUMBER = 0x7FFFFFFF;          // 31-bit frame number (exclusive)
constexpr uint32_t MAX_FRAME_SIZE_FIELD = 1u << 24;        // 24-bit frame size fields (exclusive)
constexpr uint32_t MAX_METADATA_LENGTH = 0xFFFFFF;         // 24-bit metadata block length
constexpr uint32_t STREAMINFO_LENGTH = 34;
constexpr uint32_t METADATA_HEADER_LENGTH = 4;
constexpr uint32_t SEEK_POINT_LENGTH = 18;
constexpr uint8_t LAST_BLOCK_FLAG = 0x80;  // in a metadata block header's first byte, beside the 7-bit type
constexpr uint8_t BLOCK_TYPE_MASK = 0x7F;
constexpr uint32_t VORBIS_COMMENT_MIN_LENGTH = 8;  // vendor length and comment count, both 32-bit
constexpr uint32_t PICTURE_MIN_LENGTH = 32;        // the eight 32-bit fields around MIME type, description and data
constexpr uint32_t MAX_FRAME_HEADER_LENGTH = 16;   // longest header including its CRC-8

// Metadata block types (RFC 9639 section 8.1).
enum MetadataType : uint32_t {
    METADATA_STREAMINFO = 0,
    METADATA_PADDING = 1,
    METADATA_APPLICATION = 2,
    METADATA_SEEKTABLE = 3,
    METADATA_VORBIS_COMMENT = 4,
    METADATA_CUESHEET = 5,
    METADATA_PICTURE = 6,
    METADATA_INVALID = 127,
};

// The program's name and version as printed and as written into VORBIS_COMMENT. The
// version is the project's (CMakeLists.txt), handed to every layer as VURDO_PROJECT_VERSION.
constexpr const char* VURDO_VERSION = VURDO_PROJECT_VERSION;
constexpr const char* VENDOR_STRING = "vurdo " VURDO_PROJECT_VERSION;
