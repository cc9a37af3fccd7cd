// Opening a PCM file made of given bytes with open_wave, for the reader tests: the
// result, the message without its "NAME: " prefix, and the bytes the file is left at.
#pragma once

#include <cstdio>
#include <string>

#include "formats/wave_reader.h"
#include "support/support.h"

struct Opened {
    int result;
    WaveReader wave;
    std::string err;
    std::string next;  // the bytes the file is positioned at
};

inline Opened open_bytes(const std::string& bytes, const char* file_name = "in.wav") {
    TempDir dir;
    const std::string name = dir.file(file_name);
    write_file(name, bytes);
    Opened opened;
    testing::internal::CaptureStderr();
    opened.result = open_wave(&opened.wave, name.c_str());
    opened.err = testing::internal::GetCapturedStderr();
    if (opened.result == 0) {
        char rest[16];
        opened.next.assign(rest, std::fread(rest, 1, sizeof rest, opened.wave.file));
    }
    const size_t prefix = name.size() + 2;
    if (opened.err.compare(0, name.size(), name) == 0 && opened.err.size() >= prefix)
        opened.err = opened.err.substr(prefix);
    close_wave(&opened.wave);
    return opened;
}
