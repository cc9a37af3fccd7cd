// Byte-level building of FLAC metadata for tests: STREAMINFO payloads with any field
// values (also invalid ones), metadata blocks and ID3v2 tags, so that hostile streams
// are a few bytes written in the test itself.
#pragma once

#include <cstdint>
#include <string>

// STREAMINFO values as stored; channels and bits are the real counts (the payload stores
// them minus one), so out-of-range values can be written too.
struct StreamInfoBytes {
    uint32_t min_block = 4096;
    uint32_t max_block = 4096;
    uint32_t min_frame = 0;
    uint32_t max_frame = 0;
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bits = 16;
    uint64_t total = 0;
    std::string md5 = std::string(16, '\0');
};

// A STREAMINFO payload of `length` bytes (34, or padded with 0x5A, or cut short).
std::string streaminfo_payload(const StreamInfoBytes& fields, size_t length = 34);
// A metadata block header: last-block flag, type, 24-bit length.
std::string block_header(uint32_t type, uint32_t length, bool last);
// A header followed by the payload.
std::string metadata_block(uint32_t type, const std::string& payload, bool last);
// "fLaC" and a STREAMINFO that is the last block, then two bytes of a frame header.
std::string minimal_flac(const StreamInfoBytes& fields = {});
// An ID3v2.4 tag with `size` bytes of body and, when asked, the 10-byte footer.
std::string id3v2_tag(uint32_t size, bool footer);
// The bytes after the metadata blocks of a FLAC file (no leading ID3v2 tag): the frames.
std::string flac_frames(const std::string& flac);
