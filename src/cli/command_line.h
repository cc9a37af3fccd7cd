// The program's entry and command line: the option grammar, wildcard expansion of the
// inputs, the output name of each input and the dispatch of one command per input.
//
// Flow: program_entry converts the system's arguments to UTF-8 → parse_command_line
// fills a CommandLine (options, expanded inputs and folders, the two-argument form resolved) or
// stops with an exit status after printing → run_inputs calls encode, decode/test or
// list once per input through a CommandTable, in order, a failed input not stopping the
// next. Exit status: 0 all inputs succeeded (or --help, --version), 1 an input failed
// or memory ran out, 2 a usage error.
//
// Memory: a CommandLine owns its tags and pictures arrays, its input list and the
// names built for wildcard matches (free_command_line releases them); every other
// string points into the argument array, which must outlive it. Main thread only,
// except the inputs that run_inputs_at_once hands to its threads.
#pragma once

#include <cstdint>

#include "commands/commands.h"
#include "common/file_names.h"
#include "common/types.h"

enum Command : int32_t {
    COMMAND_ENCODE = 0,
    COMMAND_DECODE = 1,
    COMMAND_TEST = 2,
    COMMAND_LIST = 3,
    COMMAND_ADD_REPLAY_GAIN = 4,  // all inputs at once: they form one album
    COMMAND_EDIT = 5,             // --edit: the metadata of each input rewritten
};

// The inputs after wildcard expansion, in command-line order.
struct InputList {
    const char** names = nullptr;  // count entries in capacity slots
    uint8_t* built = nullptr;      // built[i]: names[i] is a string this list allocated
    uint32_t count = 0;
    uint32_t capacity = 0;  // 0, then 16, then doubling
};

// The parse result apart from the encoding options.
struct CommandLine {
    Command command = COMMAND_ENCODE;  // -d, -t, --list: the last one given wins
    InputList inputs;
    const char* output_name = nullptr;  // -o, or the second name of the two-argument form
    uint8_t output_built = 0;           // output_name is a wildcard match this line allocated
    int32_t raw = 0;                    // --raw
    DecodeRange range;                  // --skip, --until
    bool through_errors = false;        // -F, --decode-through-errors
    uint32_t check_flags = CHECK_CRC | CHECK_MD5;
    int32_t replay_gain = 0;           // --replay-gain: encodes tag their outputs as one album
    uint32_t picture_type = 3;         // for the next --picture, then back to 3 (front cover)
    uint8_t* tag_from_file = nullptr;  // options.tag_from_file, owned here
    const char* output_dir = nullptr;  // --output-dir: every output into this folder
    int32_t keep_time = 0;             // --keep-time: outputs get their input's modification time
    int32_t delete_input = 0;          // --delete-input: inputs go once their outputs are checked
    int32_t recurse = 0;               // --recurse: a folder given to encode is walked for PCM files
    uint32_t folders = 0;              // folders named as inputs and walked
    uint32_t folders_skipped = 0;      // folders beneath them left out: links to a folder above, unreadable
    uint32_t folders_unreadable = 0;   // of those, the ones that could not be listed (the run fails)
    // --edit: --remove-tag names (owned array, one slot per argument), --remove-all-tags,
    // --remove-pictures; the additions are the options' tags, pictures and cuesheet.
    const char** removed_tags = nullptr;
    uint32_t removed_tag_count = 0;
    int32_t remove_all_tags = 0;
    int32_t remove_pictures = 0;
    EncodeOptions options;
};

// The commands run per input. Each returns 0 or 1 after printing its own messages.
struct CommandTable {
    int (*encode)(const char* input, const char* output, const EncodeOptions* options);
    // output null = test
    int (*decode)(const char* input, const char* output, int raw, uint32_t check_flags, const DecodeRange& range,
                  bool through_errors);
    int (*list)(const char* input);
    // The extension of a decode's output named after its input; null: ".wav".
    const char* (*decode_extension)(const char* input) = nullptr;
};

// encode_file, decode_file, list_file and decode_extension.
extern const CommandTable PROGRAM_COMMANDS;

// Takes the system's arguments, converts them to UTF-8 and runs the command line with
// the program's commands. Returns the process exit status.
int program_entry(int argc, char** argv);

// Parses the UTF-8 arguments (argument 0 is never looked at) and runs one command per
// input. Returns the exit status: 0, 1 or 2.
int run_command_line(int count, char** arguments);
// The same with the commands taken from the table.
int run_command_line_with(const CommandTable* commands, int count, char** arguments);

// parse_command_line's result when the inputs are to be run.
constexpr int PARSE_RUN = -1;

// Parses the arguments into `line` (which must be default-initialised), expands the
// wildcards and applies the checks that follow parsing (no input, -o with several
// inputs, the two-argument form). Sets force_overwrite and silent. Returns PARSE_RUN,
// or the exit status to end with after printing help, the version or a usage message.
// Call free_command_line afterwards either way.
int parse_command_line(CommandLine* line, int count, char** arguments);
void free_command_line(CommandLine* line);

// Runs the command for every input in order. Returns 0 when all succeeded, else 1.
int run_inputs(const CommandLine* line, const CommandTable* commands);
// Runs the command for one input (output names, the would-replace-itself check).
// Returns 0 or 1.
// options: the line's, or a copy that carries a ReplayGain album.
int run_input(const CommandLine* line, const EncodeOptions* options, const CommandTable* commands, const char* input);
// Tests, decodes or lists the inputs on up to `threads` threads at once, with exactly
// the messages, outputs and status of run_inputs: each input's messages are captured
// and printed in input order once its turn comes. Inputs that could touch one file (an
// output name shared, an output named like another input, standard input read twice)
// run one after the other. Falls back to run_inputs' order when threads cannot start.
// failed, when not null, receives the number of inputs that failed.
int run_inputs_at_once(const CommandLine* line, const CommandTable* commands, uint32_t threads,
                       uint32_t* failed = nullptr);

// Appends an argument to the inputs, expanding '*' and '?' against the file system:
// matches (directories skipped) are sorted byte-wise and get the pattern's directory
// part in front; a pattern that matches nothing, or that is itself the name of an
// existing file, is appended as it is. Returns 0, or 1 after printing
// "vurdo: out of memory\n".
int add_input(InputList* list, const char* argument);

// Replaces every folder among the inputs that the command walks (test, decode, list,
// --add-replay-gain; encode with --recurse) by the files beneath it that the command
// takes (FLAC names; for encoding the PCM names, is_pcm_name), in platform_walk_folder's
// order, and counts it in line->folders. A folder beneath that cannot be walked is
// reported on standard error ("%s: %s\n" with the system's text, or "%s: link loop,
// skipped\n") and counted in line->folders_skipped (and in folders_unreadable). Returns 0, or 1 after printing
// "vurdo: out of memory\n".
int expand_folders(CommandLine* line);
// A PCM input's name: ".wav", ".wave", ".rf64", ".bw64", ".w64", ".aif", ".aiff", ".aifc".
bool is_pcm_name(const char* name);

// The name with its extension (the part from a last '.' that follows every '/' and
// '\\') replaced by `extension`, or `extension` appended when it has none. New string
// (delete[]), or null when memory runs out.
char* replace_extension(const char* name, const char* extension);
