#include "console/output_file.h"

#include <cerrno>
#include <cstring>

#include "common/types.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr const char* TEMP_SUFFIX = ".vurdo-tmp";

// Creates `file->written` exclusively, registered for removal on interruption before it
// exists. A leftover at that name (an earlier run's temporary file, or anything else)
// is removed first: a link is removed itself, what it leads to stays as it was.
int create_written(OutputFile* file, bool remove_leftover) {
    const char* written = file->written.c_str();
    platform_remove_on_interruption(written);
    if (remove_leftover) platform_remove_file(written);
    file->stream = platform_create_file(written);
    if (!file->stream) {
        print_to(stderr, "%s: %s\n", written, platform_error_text(errno));
        platform_remove_on_interruption(nullptr);
        return 1;
    }
    file->created = true;
    return 0;
}

// Opens an existing file, FIFO or device under its own name, truncating a file.
int open_existing(OutputFile* file) {
    file->stream = platform_open_file(file->written.c_str(), "wb");
    if (!file->stream) {
        print_to(stderr, "%s: %s\n", file->name, platform_error_text(errno));
        return 1;
    }
    return 0;
}

}  // namespace

OutputFile::~OutputFile() { output_abandon(this); }

bool output_is_stream(const char* name) {
    return std::strcmp(name, "-") == 0 || platform_file_kind(name) == PLATFORM_FILE_OTHER;
}

int output_open(OutputFile* file, const char* name, OutputPolicy policy) {
    file->name = name;
    if (std::strcmp(name, "-") == 0) {
        platform_set_binary(stdout);
        file->standard_output = true;
        file->stream = stdout;
        file->written = name;
        return 0;
    }
    const PlatformFileKind kind = platform_file_kind(name);
    if (kind == PLATFORM_FILE_DIRECTORY) {
        print_to(stderr, "%s: %s\n", name, platform_error_text(EISDIR));
        return 1;
    }
    if (kind != PLATFORM_FILE_ABSENT && !force_overwrite && policy != OUTPUT_REWRITE) {
        print_to(stderr, "%s exists (-f to overwrite)\n", name);
        return 1;
    }
    int result = 0;
    if (kind == PLATFORM_FILE_ABSENT) {
        file->target = name;
        file->written = name;
        result = create_written(file, false);
    } else if ((kind == PLATFORM_FILE_REGULAR && policy == OUTPUT_REPLACE) || policy == OUTPUT_REWRITE) {
        // A symbolic link stays a link: the file it leads to is the one replaced.
        file->target = platform_link_target(name);
        file->written = file->target + TEMP_SUFFIX;
        file->through_temporary = true;
        result = create_written(file, true);
    } else {
        file->target = name;
        file->written = name;
        result = open_existing(file);
    }
    if (result == 0) file->seekable = platform_can_seek(file->stream);
    return result;
}

int output_close(OutputFile* file) {
    FILE* stream = file->stream;
    if (!stream) return 0;
    file->stream = nullptr;
    errno = 0;
    if (file->standard_output) {
        if (std::fflush(stream) == 0 && !std::ferror(stream)) return 0;
    } else {
        const bool failed_before = std::ferror(stream) != 0;
        if (std::fclose(stream) == 0 && !failed_before) return 0;
    }
    return errno != 0 ? errno : EIO;
}

int output_commit(OutputFile* file) {
    if (file->settled) return 0;
    if (!file->through_temporary) {
        file->settled = true;
        platform_remove_on_interruption(nullptr);
        return 0;
    }
    // The new file keeps the old one's identity: permissions, and owner and group where
    // the process may set them. The modification time is the new one's: the content is new.
    const char* temp = file->written.c_str();
    if (const int error = platform_copy_identity(file->target.c_str(), temp)) {
        print_to(stderr, "%s: %s\n", temp, platform_error_text(error));
        return 1;
    }
    const int error = platform_replace_file(temp, file->target.c_str());
    platform_remove_on_interruption(nullptr);
    file->settled = true;  // the output now, or kept after a failed rename as the message says
    if (error != 0) {
        print_to(stderr, "%s: cannot replace (%s); the new file is %s\n", file->name, platform_error_text(error), temp);
        return 1;
    }
    return 0;
}

bool output_abandon(OutputFile* file) {
    if (file->stream) {
        if (file->standard_output) {
            std::fflush(file->stream);
        } else {
            std::fclose(file->stream);
        }
        file->stream = nullptr;
    }
    if (!file->name || file->settled) return false;  // never opened, or already in place
    file->settled = true;
    platform_remove_on_interruption(nullptr);
    if (!file->created) return false;
    platform_remove_file(file->written.c_str());
    return true;
}

int output_write_over(const char* name, uint64_t offset, const void* bytes, size_t count) {
    FILE* file = platform_open_file(name, "r+b");
    if (!file) return errno ? errno : EIO;
    std::setvbuf(file, nullptr, _IONBF, 0);
    int error = 0;
    if (platform_seek(file, offset) != 0 || std::fwrite(bytes, 1, count, file) != count) error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    return error;
}

int output_set_time(const char* name, const PlatformFileTime* time) { return platform_set_file_time(name, time); }
