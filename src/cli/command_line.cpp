#include "cli/command_line.h"

#include "platform/platform.h"

int program_entry(int argc, char** argv) {
    int count = 0;
    char** arguments = platform_arguments(argc, argv, &count);
    if (!arguments) return 1;
    const int status = run_command_line(count, arguments);
    platform_free_arguments(arguments, count, argv);
    return status;
}

int run_command_line(int, char**) { return 2; }
