// The program's entry and command line: option grammar, wildcard expansion, output
// names and the dispatch of one command per input. Main thread only.
#pragma once

#include <cstdint>

// Takes the system's arguments, converts them to UTF-8 and runs the command line.
// Returns the process exit status.
int program_entry(int argc, char** argv);

// Parses the UTF-8 arguments (argument 0 is never looked at) and runs one command per
// input. Returns 0 when every input succeeded, 1 when one failed, 2 for a usage error.
int run_command_line(int count, char** arguments);
