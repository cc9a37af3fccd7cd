#include "console/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "common/types.h"
#include "platform/platform.h"

void print_to(FILE* stream, const char* format, ...) {
    char local[MESSAGE_BUFFER_BYTES];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(local, sizeof local, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    char* text = local;
    if (size_t(length) >= sizeof local) {
        text = new (std::nothrow) char[size_t(length) + 1];
        if (!text) return;
        va_start(arguments, format);
        const int again = std::vsnprintf(text, size_t(length) + 1, format, arguments);
        va_end(arguments);
        if (again != length) {
            delete[] text;
            return;
        }
    }
    if (platform_is_console(stream)) {
        // Whatever the stream holds already must come out before the console write.
        std::fflush(stream);
        platform_console_write(stream, text, size_t(length));
    } else {
        std::fwrite(text, 1, size_t(length), stream);
    }
    if (text != local) delete[] text;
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
    if (!force_overwrite && output_exists(name)) {
        print_to(stderr, "%s exists (-f to overwrite)\n", name);
        return nullptr;
    }
    FILE* file = platform_open_file(name, "wb");
    if (!file) print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
    return file;
}
