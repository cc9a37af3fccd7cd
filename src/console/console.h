// The border between the program's UTF-8 strings and the system: the one message
// printer (outputs are opened by output_file.h).
// Every message goes through print_to. The string conversions (platform/utf.h) come
// with this header. Encoding workers print nothing. A command that runs on a thread of
// its own (decode, test and list of several inputs at once) prints into a
// MessageCapture, which the main thread prints later: the real streams are written by
// the main thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/utf.h"

// Messages up to this many bytes (terminator included) are formatted on the stack;
// longer ones are formatted a second time into an allocation of their exact size.
constexpr size_t MESSAGE_BUFFER_BYTES = 1024;

// Formats like printf and writes the whole text to the stream (stdout or stderr): to a
// console as the console needs it, to a file or pipe as UTF-8 bytes with the stream's
// ordinary buffered output. A formatting or memory failure loses the message silently.
void print_to(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The messages of one command held back in print order, each with its stream, while the
// command runs on another thread; replayed whole by the main thread afterwards, so that
// the streams receive exactly the bytes a direct run would have given them.
struct MessageCapture {
    char* bytes = nullptr;  // records: 1 byte stream (0 stdout, 1 stderr), 4 bytes length, text
    size_t size = 0;
    size_t capacity = 0;
    bool lost = false;  // memory ran out: later messages were dropped
};
// From now on print_to on the calling thread appends to `capture` (null: prints again).
void capture_messages(MessageCapture* capture);
// Prints the captured messages to their streams in order and empties the capture.
void replay_messages(MessageCapture* capture);
// True when print_to on the calling thread goes into a capture.
bool capturing_messages();
