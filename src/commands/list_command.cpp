// Placeholder until the command lands.
#include "commands/commands.h"

#include "cli/console/console.h"

int list_file(const char* input) {
    print_to(stderr, "%s: list is not available yet\n", input);
    return 1;
}
