// Placeholder implementation; replaced by the full console layer.
#include "cli/console/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/types.h"
#include "platform/platform.h"

// Prints formatted messages and opens outputs for binary writing. open_output takes "-" as
// standard output; for other names it asks output_exists unless force_overwrite is set, and
// reports a refusal or a failed open through print_to before returning null.
void print_to(FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
}

int format_into(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int count = std::vsprintf(buffer, format, arguments);
    va_end(arguments);
    return count;
}

bool output_exists(const char* name) {
    FILE* file = platform_open_file(name, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

FILE* open_output(const char* name) {
    if (std::strcmp(name, "-") == 0) {
        platform_set_binary(stdout);
        return stdout;
    }
    // With force_overwrite set the probe is skipped, and the "wb" open below truncates a file that
    // is there.
    if (!force_overwrite && output_exists(name)) {
        print_to(stderr, "%s exists (-f to overwrite)\n", name);
        return nullptr;
    }
    FILE* file = platform_open_file(name, "wb");
    if (!file) print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
    return file;
}
