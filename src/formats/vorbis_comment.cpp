/*
 * Walks the fields of a comment payload without copying them, and writes payloads in the same
 * layout. read_comment_fields checks the vendor part and sets the start; each next_comment_field
 * call then hands out a pointer into the payload and moves on, so the payload must outlive the
 * walk.
 */
#include "formats/vorbis_comment.h"

#include <cstring>

#include "common/ascii.h"
#include "common/bits.h"
#include "common/format.h"

CommentFields read_comment_fields(const uint8_t* payload, uint64_t length) {
    CommentFields fields = {payload, length, 0, false, false, 0, 0, 0, 0};
    if (length < VORBIS_COMMENT_MIN_LENGTH) return fields;
    const uint64_t vendor_length = load_le32(payload);
    fields.vendor_length = uint32_t(vendor_length);
    // The vendor string can fit while the field count does not: a 10-byte payload with a 4-byte
    // vendor string needs 8 bytes for the first and 12 for both. The count then stays 0 and the
    // walk yields nothing.
    fields.vendor_complete = 4 + vendor_length <= length;
    fields.fields_follow = comment_header_bytes(vendor_length) <= length;
    if (!fields.fields_follow) return fields;
    fields.count = load_le32(payload + 4 + vendor_length);
    fields.fields_start = comment_header_bytes(vendor_length);
    fields.position = fields.fields_start;
    return fields;
}

bool next_comment_field(CommentFields* fields, const uint8_t** field, uint32_t* field_length) {
    if (fields->read >= fields->count) return false;
    // This cannot wrap: position starts within the payload and advances only over fields that were
    // found to fit.
    const uint64_t left = fields->length - fields->position;
    const uint32_t length = left >= 4 ? load_le32(fields->payload + fields->position) : 0;
    if (left < 4 || length > left - 4) {
        // Lowering the count makes later calls return false too.
        fields->count = fields->read;
        return false;
    }
    *field = fields->payload + fields->position + 4;
    *field_length = length;
    fields->position += comment_field_bytes(length);
    ++fields->read;
    return true;
}

uint32_t first_comment_block(const MetadataBlock* blocks, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (blocks[i].type == METADATA_VORBIS_COMMENT && blocks[i].length >= VORBIS_COMMENT_MIN_LENGTH) return i;
    }
    return count;
}

uint32_t comment_name_length(const uint8_t* field, uint32_t length) {
    const void* equals = length > 0 ? std::memchr(field, '=', length) : nullptr;
    return equals ? uint32_t(static_cast<const uint8_t*>(equals) - field) : length;
}

bool comment_has_name(const uint8_t* field, uint32_t length, const char* name) {
    const size_t name_length = std::strlen(name);
    // The lengths are compared first, so the comparison stays inside the field. A field without
    // '=' matches when its whole text is the name.
    return comment_name_length(field, length) == name_length && equal_ignoring_ascii_case(field, name, name_length);
}

uint8_t* write_comment_header(uint8_t* out, const void* vendor, uint32_t vendor_length, uint32_t field_count) {
    store_le(out, vendor_length, 4);
    // memcpy must not be given a null pointer even for 0 bytes, so the test lets vendor be null
    // when it is empty.
    if (vendor_length > 0) std::memcpy(out + 4, vendor, vendor_length);
    store_le(out + 4 + vendor_length, field_count, 4);
    return out + comment_header_bytes(vendor_length);
}

uint8_t* write_comment_field(uint8_t* out, const void* field, uint32_t field_length) {
    store_le(out, field_length, 4);
    if (field_length > 0) std::memcpy(out + 4, field, field_length);
    return out + comment_field_bytes(field_length);
}
