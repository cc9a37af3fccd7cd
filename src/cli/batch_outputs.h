// Options for converting many files at once: --output-dir puts every output into one
// folder under its own name, --keep-time gives each output its input's modification time,
// and --delete-input removes an input once its output is written, checked and in place.
//
// The command line checks the combination once (batch_check), then wraps each input's
// command: batch_before looks at the input before the command may replace it, and
// batch_after finishes the output and the input after it ran. Any thread that runs an
// input (run_inputs_at_once); messages go through print_to.
#pragma once

#include "cli/command_line.h"
#include "platform/platform.h"

// What is known of an input before its command runs.
struct BatchInput {
    bool have_time = false;  // time holds the input's modification time
    PlatformFileTime time;
    bool is_output = false;  // the output already is the input's file (re-encoding in place)
};

// The checks of the new options after parsing, before the two-argument form. Turns on
// verification for --delete-input when encoding. Returns PARSE_RUN, or 2 after printing
// a usage message.
int batch_check(CommandLine* line);

// The output name of an input that has no -o: the input's name with `extension`, in the
// --output-dir folder when one is given. New string (delete[]), null when memory runs out.
char* batch_output_name(const CommandLine* line, const char* input, const char* extension);

BatchInput batch_before(const CommandLine* line, const char* input, const char* output);
// After the command's `result` (0 or 1) for the input: the time, then the deletion.
// Returns the input's result: 1 when the command failed or these steps did.
int batch_after(const CommandLine* line, const BatchInput* before, const char* input, const char* output, int result);

// Runs rewrite(context), a command that writes into existing files (--add-replay-gain,
// --edit, a --replay-gain album's tags). With --keep-time, each of the files (null: none)
// is given back the modification time it had before, when the command changed it.
// Returns the command's result, or 1 when a time cannot be given back.
int batch_keep_times(const CommandLine* line, const char* const* files, uint32_t count, int (*rewrite)(void*),
                     void* context);

// Writes a --replay-gain album's tags (replay_gain_album_finish), each output keeping the
// time its encode gave it with --keep-time.
int batch_finish_album(const CommandLine* line, ReplayGainAlbum* album);
