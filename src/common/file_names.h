// File-name tests shared by the command line and the commands.
#pragma once

// True when the name ends in the extension, ASCII letters compared without case.
bool has_extension(const char* name, const char* extension);
// A FLAC name: ".flac" or ".fla".
bool is_flac_name(const char* name);
