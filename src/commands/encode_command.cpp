// Placeholder until the command lands.
#include "commands/commands.h"

#include "cli/console/console.h"

int encode_file(const char* input, const char*, const EncodeOptions*) {
    print_to(stderr, "%s: encode is not available yet\n", input);
    return 1;
}
