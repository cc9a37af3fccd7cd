// --edit: the metadata of FLAC files rewritten by the comment editor, one file after
// the other, the frames never touched. Main thread only.
#include <cstring>

#include "commands/commands.h"
#include "formats/comment_editor.h"
#include "platform/platform.h"

bool same_input(const char* a, const char* b) { return std::strcmp(a, b) == 0 || platform_same_file(a, b); }

bool named_before(const char* const* names, uint32_t i) {
    for (uint32_t j = 0; j < i; ++j) {
        if (same_input(names[j], names[i])) return true;
    }
    return false;
}

int edit_files(const char* const* names, uint32_t count, const MetadataEdit* edit) {
    int status = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A file named twice is edited once: its tags and pictures are added once.
        if (named_before(names, i)) continue;
        CommentEditPath path = COMMENT_EDIT_IN_PLACE;
        status |= edit_metadata(names[i], edit, &path);
    }
    return status;
}
