#include "cli/command_line.h"

int main(int argc, char** argv) { return program_entry(argc, argv); }
