/*
 * Formats a message into memory, then either writes it to its stream or, if the calling thread has
 * set a capture, appends it there as a record. Replay walks the records through the same output
 * step as a direct print, so console handling waits until then. The capture pointer is per thread,
 * so setting one leaves other threads' printing alone.
 */
#include "console/console.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "console/progress.h"
#include "platform/platform.h"

namespace {

thread_local MessageCapture* current_capture = nullptr;

constexpr size_t RECORD_HEADER_BYTES = 5;  // stream, 32-bit length

void append_record(MessageCapture* capture, FILE* stream, const char* text, size_t length) {
    // After one loss nothing more is stored, so what is kept is an unbroken start of the output.
    if (capture->lost) return;
    const size_t needed = capture->size + RECORD_HEADER_BYTES + length;
    if (length > UINT32_MAX) {
        capture->lost = true;
        return;
    }
    if (needed > capture->capacity) {
        // Doubles until the record fits: with 1000 of 1024 bytes used, a 100-byte text needs 1105,
        // so the capacity becomes 2048.
        size_t capacity = capture->capacity ? capture->capacity * 2 : 1024;
        while (capacity < needed) capacity *= 2;
        char* grown = new (std::nothrow) char[capacity];
        if (!grown) {
            capture->lost = true;
            return;
        }
        if (capture->size) std::memcpy(grown, capture->bytes, capture->size);
        delete[] capture->bytes;
        capture->bytes = grown;
        capture->capacity = capacity;
    }
    char* record = capture->bytes + capture->size;
    record[0] = stream == stdout ? 0 : 1;
    const uint32_t length32 = uint32_t(length);
    // Copied bytewise because records are packed and the length may be unaligned; replay reads it
    // the same way.
    std::memcpy(record + 1, &length32, 4);
    std::memcpy(record + RECORD_HEADER_BYTES, text, length);
    capture->size = needed;
}

// Writes finished text to a stream: a console as the console needs it, anything else as
// UTF-8 bytes through the stream's own buffer.
void emit(FILE* stream, const char* text, size_t length) {
    if (platform_is_console(stream)) {
        // A progress line on the console gives way to the message; whatever the stream
        // holds already must come out before the console write.
        progress_clear();
        std::fflush(stream);
        platform_console_write(stream, text, length);
    } else {
        std::fwrite(text, 1, length, stream);
    }
}

}  // namespace

void capture_messages(MessageCapture* capture) { current_capture = capture; }

bool capturing_messages() { return current_capture != nullptr; }

void replay_messages(MessageCapture* capture) {
    size_t at = 0;
    while (at + RECORD_HEADER_BYTES <= capture->size) {
        const char* record = capture->bytes + at;
        uint32_t length = 0;
        std::memcpy(&length, record + 1, 4);
        emit(record[0] == 0 ? stdout : stderr, record + RECORD_HEADER_BYTES, length);
        at += RECORD_HEADER_BYTES + length;
    }
    // The reset that follows drops the freed pointer, so a second replay prints nothing and the
    // capture can be filled again.
    delete[] capture->bytes;
    *capture = MessageCapture{};
}

void print_to(FILE* stream, const char* format, ...) {
    char local[MESSAGE_BUFFER_BYTES];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(local, sizeof local, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    char* text = local;
    // The returned length leaves out the terminator: 1023 bytes still fit the local buffer, 1024
    // do not.
    if (size_t(length) >= sizeof local) {
        text = new (std::nothrow) char[size_t(length) + 1];
        if (!text) return;
        // The first pass consumed the argument list, so it must be started again.
        va_start(arguments, format);
        const int again = std::vsnprintf(text, size_t(length) + 1, format, arguments);
        va_end(arguments);
        if (again != length) {
            delete[] text;
            return;
        }
    }
    if (current_capture) {
        append_record(current_capture, stream, text, size_t(length));
    } else {
        emit(stream, text, size_t(length));
    }
    if (text != local) delete[] text;
}
