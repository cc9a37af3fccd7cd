// VORBIS_COMMENT payloads (RFC 9639 section 8.6): the one reader of their fields and the
// one writer, used by every part of the program that looks into comments or makes them
// (metadata building, the speaker layout, the comment editor, the list command).
//
// Layout: vendor length, vendor string, field count, then per field a length and that
// many bytes of "NAME=VALUE" UTF-8; the lengths are 32-bit little-endian, unlike every
// other FLAC number. Reading trusts no length: a field is handed out only when every
// byte of it lies inside the payload, the bounds computed in 64 bits, and the first one
// that does not ends the walk (the fields before it stay good). The reader holds
// pointers into the caller's payload and allocates nothing; the writer fills memory the
// caller sized. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

// A walk over the fields of one payload.
struct CommentFields {
    const uint8_t* payload;
    uint64_t length;         // payload bytes
    uint32_t vendor_length;  // meaningful when vendor_complete
    bool vendor_complete;    // the payload has its 8 bytes of numbers and the vendor string lies inside
    bool fields_follow;      // the field count lies inside too: fields can be read
    uint32_t count;          // fields the payload states; lowered to `read` when one is damaged
    uint32_t read;           // fields handed out so far
    uint64_t fields_start;   // offset of the first field's length
    uint64_t position;       // offset of the next field's length
};

// Starts a walk. A payload shorter than 8 bytes has neither vendor nor fields.
CommentFields read_comment_fields(const uint8_t* payload, uint64_t length);
// The next complete field. False once the stated count is reached, or when fewer than 4
// bytes remain or the next field's length runs past the payload (the walk then ends).
bool next_comment_field(CommentFields* fields, const uint8_t** field, uint32_t* field_length);

// The block whose comments count: the first VORBIS_COMMENT of at least 8 bytes (shorter
// ones hold no comment and are passed over). Returns its index, or count when none.
uint32_t first_comment_block(const MetadataBlock* blocks, uint32_t count);

// The length of a field's name: the bytes before its first '=', all of them without one.
uint32_t comment_name_length(const uint8_t* field, uint32_t length);
// True when the field's name is `name`, ASCII letter case ignored.
bool comment_has_name(const uint8_t* field, uint32_t length, const char* name);

// Bytes a payload takes: the vendor string and the 8 bytes of numbers, then per field
// its bytes and 4 of length (comment_field_bytes).
constexpr uint64_t comment_header_bytes(uint64_t vendor_length) { return 8 + vendor_length; }
constexpr uint64_t comment_field_bytes(uint64_t field_length) { return 4 + field_length; }
// Writes the vendor string and the field count at out; returns where the first field goes.
uint8_t* write_comment_header(uint8_t* out, const void* vendor, uint32_t vendor_length, uint32_t field_count);
// Writes one field at out; returns where the next one goes.
uint8_t* write_comment_field(uint8_t* out, const void* field, uint32_t field_length);
