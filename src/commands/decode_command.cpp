// Placeholder until the command lands.
#include "commands/commands.h"

#include "cli/console/console.h"

int decode_file(const char* input, const char*, int, uint32_t, uint64_t, uint64_t) {
    print_to(stderr, "%s: decode is not available yet\n", input);
    return 1;
}
