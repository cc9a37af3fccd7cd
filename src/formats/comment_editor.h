// Editing the comments of an existing FLAC file without touching its frames.
//
// The VORBIS_COMMENT block (RFC 9639 section 8.6) is rebuilt with some fields dropped
// and others added; every other block keeps its bytes and its place. When the new
// metadata fits in the room the old metadata and padding took, the metadata region
// alone is written over in place, in one write: the frames are never written. Otherwise
// a complete new file (the frames copied byte for byte), written through the temporary
// file of console/output_file.h, replaces the file (the file a symbolic link leads to)
// once it is on disk, with the file's identity; until then the file is untouched. Main
// thread only.
#pragma once

#include <cstdint>

enum CommentEditPath : int32_t {
    COMMENT_EDIT_IN_PLACE = 0,  // written over the old metadata and padding
    COMMENT_EDIT_REPLACED = 1,  // through the temporary file
};

// Drops every comment whose field name equals one of `drop_names` (ASCII letter case
// ignored) and appends the `add` fields ("NAME=VALUE") in order. The comments are those
// an encode keeps: the first VORBIS_COMMENT of at least 8 bytes, whose vendor string is
// kept; every other block, another VORBIS_COMMENT included, stays as it was. A file
// without such a block gets one after STREAMINFO, with this program's vendor string.
// In place, the room left becomes one PADDING block at the end of the metadata; through
// the temporary file the padding keeps its old size. Returns 0 and sets *path, or 1
// after printing "%s: ..." (the file is then unchanged).
int edit_comments(const char* name, const char* const* drop_names, uint32_t drop_count, const char* const* add,
                  uint32_t add_count, CommentEditPath* path);
