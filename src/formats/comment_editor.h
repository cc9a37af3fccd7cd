// Editing the metadata of an existing FLAC file without touching its frames.
//
// The VORBIS_COMMENT block (RFC 9639 section 8.6) is rebuilt with some fields dropped
// and others added, PICTURE blocks (8.8) are dropped or added, and a CUESHEET (8.7)
// replaces the old one; every other block keeps its bytes and its place. When the new
// metadata fits in the room the old metadata and padding took, the metadata region
// alone is written over in place, in one write: the frames are never written. Otherwise
// a complete new file (the frames copied byte for byte), written through the temporary
// file of console/output_file.h, replaces the file (the file a symbolic link leads to)
// once it is on disk, with the file's identity; until then the file is untouched. Main
// thread only.
#pragma once

#include <cstdint>

#include "common/types.h"

enum CommentEditPath : int32_t {
    COMMENT_EDIT_IN_PLACE = 0,  // written over the old metadata and padding
    COMMENT_EDIT_REPLACED = 1,  // through the temporary file
};

// What one edit does, in this order: comments dropped (all of them, or those named),
// comments added; pictures dropped, pictures added; the cue sheet replaced.
struct MetadataEdit {
    const char* const* drop_names = nullptr;  // field names, ASCII letter case ignored
    uint32_t drop_count = 0;
    bool drop_all_comments = false;    // every field; the vendor string stays
    const char* const* add = nullptr;  // "NAME=VALUE" fields, appended in order
    uint32_t add_count = 0;
    bool drop_pictures = false;            // every PICTURE block
    const PictureArg* pictures = nullptr;  // new PICTURE blocks after the others
    uint32_t picture_count = 0;
    const char* cuesheet = nullptr;  // a cue sheet file for the CUESHEET block; null: kept
};

// Applies the edit to the FLAC file `name`. The comments change only when the edit
// names some (dropped or added); they are then those of edit_comments. A new picture
// of type 1, 2 or 3 (the icons and the front cover, of which a file holds one each)
// when the file or the edit already has one is refused. The cue sheet must fit the
// file's audio; it takes the place of the file's first CUESHEET (other CUESHEET blocks
// go), or follows the comments. Room and paths as edit_comments. Returns 0 and sets
// *path, or 1 after printing "%s: ..." (the file is then unchanged).
int edit_metadata(const char* name, const MetadataEdit* edit, CommentEditPath* path);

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
