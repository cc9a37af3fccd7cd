// Every file the program writes is opened, finished and put in place here: the encoder's
// FLAC output, the decoder's WAVE or raw output, and the comment editor's rewrite of a
// file, over its padding or, when that is too small, as a whole new file.
//
// An output is written either directly under its name (standard output, a new file, a
// FIFO or device given with -f, an existing file that a decode overwrites) or through a
// temporary file "<file>.vurdo-tmp" beside the file it replaces, which takes the old
// file's identity (mode, owner, group) and its name by a rename once complete. A
// symbolic link stays a link: the file it leads to is the one replaced, and the
// temporary file lies beside that file. Existence and kind are judged by the file's
// status, never by opening it. A file this run creates is created exclusively (a
// leftover temporary file is removed first, the link itself and never what it leads
// to), so nothing is written through a name the run did not make; it is registered for
// removal on interruption before it exists.
//
// The life of an output: output_open, writes to `stream`, output_close, then
// output_commit, or output_abandon on failure (a caller may check the closed file,
// `written`, before it commits). The destructor abandons what was not committed.
// One output per record; the calling thread's interruption slot holds its partial file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

// How an existing regular file at the output name is treated.
enum OutputPolicy : int32_t {
    OUTPUT_OVERWRITE = 0,  // with -f, truncated and written over under its name
    OUTPUT_REPLACE = 1,    // with -f, replaced through a temporary file
    OUTPUT_REWRITE = 2,    // the file is rewritten on purpose (tag edits): through a temporary file, no -f needed
};

struct OutputFile {
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const char* name = nullptr;  // as the user gave it: messages about the output
    std::string target;          // the file the output becomes: the name with its links followed
    std::string written;         // the file being written: `target`, or the temporary file
    FILE* stream = nullptr;      // open from output_open to output_close
    bool standard_output = false;
    bool seekable = false;  // a disk file: headers may be rewritten in place
    bool through_temporary = false;
    bool created = false;  // this run created `written`: abandoning removes it
    bool settled = false;  // committed, or kept after a failed rename: never removed
};

// The output is standard output, or an existing FIFO or device: written as a stream,
// without going back to rewrite a header, and never tagged afterwards.
bool output_is_stream(const char* name);

// Opens `name` for binary writing ("-": standard output in binary mode). Refuses a
// folder ("%s: Is a directory\n"), and any existing file, FIFO or device without -f
// unless the policy is OUTPUT_REWRITE ("%s exists (-f to overwrite)\n"); a failed
// create or open prints "%s: %s\n" with the system's text. Returns 0, or 1 after
// printing (nothing was created).
int output_open(OutputFile* file, const char* name, OutputPolicy policy);

// Closes the stream (standard output is flushed instead). Returns 0, or the errno value
// of the failure (EIO when the stream does not say) when the close, or any earlier
// write buffered in the stream, failed; the caller prints it.
int output_close(OutputFile* file);

// Puts a closed output in place: a temporary file takes the replaced file's identity,
// then its name. Returns 0; or 1 after printing "%s: %s\n" (temporary name, error)
// when the identity cannot be passed on (the file is then still abandoned), or
// "%s: cannot replace (%s); the new file is %s\n" when the rename fails (the complete
// temporary file is kept). A direct output is simply kept.
int output_commit(OutputFile* file);

// Closes the stream if open and removes the file this run created, unless it was
// committed or kept. Returns true when a file was removed.
bool output_abandon(OutputFile* file);

// Writes `count` bytes over an existing file at `offset`, in one unbuffered write,
// without truncating it (metadata rewritten over its padding). Links are followed.
// Returns 0 or an errno value; the caller prints it.
int output_write_over(const char* name, uint64_t offset, const void* bytes, size_t count);

// Gives a committed output file a modification time (--keep-time: its input's), links
// followed. Not for a stream (standard output, a FIFO, a device): the caller checks with
// output_is_stream. Returns 0 or an errno value; the caller prints it.
int output_set_time(const char* name, const PlatformFileTime* time);
