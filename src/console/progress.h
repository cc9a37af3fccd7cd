// The progress line: while a long command runs with standard error on a console, one
// line there shows how far it is ("song.wav: 42% (31.5x realtime)") and is rewritten in
// place a few times a second. Any message printed to a console first erases it, so the
// summary line of the command takes its place. Nothing of it reaches a file or a pipe,
// it stays off with -s and for commands whose messages are captured, and between two
// updates it costs one comparison per call. Main thread only.
#pragma once

#include <cstdint>

// Starts the line for one command on `name` when standard error is a console, -s is not
// given and messages are not being captured. The share done is measured against
// total_samples when known (not 0), else against total_bytes when known, else the line
// shows the audio time done. sample_rate gives the speed against real time.
void progress_start(const char* name, uint64_t total_samples, uint64_t total_bytes, uint32_t sample_rate);
// Erases the line and ends it (every path of a command that started one).
void progress_stop();
// Erases the line if it is shown; the next update draws it again.
void progress_clear();

// Whether a line is running; read by progress_update's inline check.
extern bool progress_running;
void progress_tick(uint64_t samples_done, uint64_t bytes_done);

// Reports the samples (per channel) and input bytes done so far; cheap to call per frame.
inline void progress_update(uint64_t samples_done, uint64_t bytes_done) {
    if (progress_running) progress_tick(samples_done, bytes_done);
}
