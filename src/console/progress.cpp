#include "console/progress.h"

#include <cstdio>
#include <cstring>

#include "common/types.h"
#include "console/console.h"
#include "console/display_width.h"
#include "platform/platform.h"

bool progress_running = false;

namespace {

constexpr uint64_t FIRST_DRAW_MS = 300;       // short commands never show a line
constexpr uint64_t UPDATE_INTERVAL_MS = 250;  // at most four updates a second
constexpr uint32_t DEFAULT_COLUMNS = 80;
constexpr size_t LINE_BYTES = 512;

struct ProgressState {
    const char* name;  // the tail of the name that fits, after an optional "..."
    bool name_cut;
    uint64_t total_samples;
    uint64_t total_bytes;
    uint32_t sample_rate;
    uint64_t start_ms;
    uint64_t next_draw_ms;
    uint32_t shown_columns;  // cells of the line now on the console; 0 = none
    uint32_t max_columns;    // cells a line may take: one less than the console's width
};

ProgressState state;

void write_line(const char* text, size_t length) { platform_console_write(stderr, text, length); }

void draw(uint64_t samples_done, uint64_t bytes_done, uint64_t now) {
    char line[LINE_BYTES];
    int length = std::snprintf(line, sizeof line, "\r%s%s: ", state.name_cut ? "..." : "", state.name);
    if (length < 0 || size_t(length) >= sizeof line) return;
    const auto add = [&](const char* format, auto... values) {
        const int n = std::snprintf(line + length, sizeof line - size_t(length), format, values...);
        if (n > 0 && size_t(length + n) < sizeof line) length += n;
    };
    if (state.total_samples != 0) {
        add("%u%%", unsigned(samples_done >= state.total_samples ? 100 : samples_done * 100 / state.total_samples));
    } else if (state.total_bytes != 0) {
        add("%u%%", unsigned(bytes_done >= state.total_bytes ? 100 : bytes_done * 100 / state.total_bytes));
    } else if (state.sample_rate != 0) {
        const uint64_t seconds = samples_done / state.sample_rate;
        add("%llu:%02u of audio", static_cast<unsigned long long>(seconds / 60), unsigned(seconds % 60));
    }
    const uint64_t elapsed = now - state.start_ms;
    if (state.sample_rate != 0 && elapsed > 0) {
        const double speed = double(samples_done) * 1000.0 / double(state.sample_rate) / double(elapsed);
        add(" (%.1fx realtime)", speed < 9999.9 ? speed : 9999.9);
    }
    // Never wider than the console, so that "\r" comes back to the line's start.
    length = int(1 + bytes_within_cells(line + 1, state.max_columns));
    line[length] = 0;
    // Blanks cover the rest of a longer line drawn before.
    const uint32_t shown = display_width(line + 1);
    for (uint32_t i = shown; i < state.shown_columns && size_t(length) + 1 < sizeof line; ++i) line[length++] = ' ';
    write_line(line, size_t(length));
    state.shown_columns = shown;
}

}  // namespace

void progress_start(const char* name, uint64_t total_samples, uint64_t total_bytes, uint32_t sample_rate) {
    // A captured command runs on a thread of its own: it leaves the main thread's line alone.
    if (capturing_messages()) return;
    progress_running = false;
    if (silent || !platform_is_console(stderr)) return;
    uint32_t columns = platform_console_columns(stderr);
    if (columns == 0) columns = DEFAULT_COLUMNS;
    state = ProgressState{};
    state.max_columns = columns - 1;  // the cursor never reaches the last cell: no wrap
    // ": 100% (9999.9x realtime)" takes 25 cells at most, ": 999:59 of audio (9999.9x
    // realtime)" 36; the name gets the rest. (A longer time is cut off at the end.)
    const bool share_known = total_samples != 0 || total_bytes != 0;
    const uint32_t suffix_cells = share_known ? 25 : 36;
    constexpr uint32_t MIN_NAME_CELLS = 8;
    if (state.max_columns < suffix_cells + MIN_NAME_CELLS) return;
    const uint32_t room = state.max_columns - suffix_cells;
    state.name = name;
    uint32_t name_cells = display_width(name);
    if (name_cells > room) {
        state.name_cut = true;
        // Keep the tail, which holds the file name itself, after "..."; a mark that
        // combines with the character before it goes with that character.
        size_t length = 0;
        for (uint32_t code_point = utf8_next(state.name, &length);
             length != 0 && (name_cells > room - 3 || code_point_cells(code_point) == 0);
             code_point = utf8_next(state.name, &length)) {
            name_cells -= code_point_cells(code_point);
            state.name += length;
        }
    }
    state.total_samples = total_samples;
    state.total_bytes = total_bytes;
    state.sample_rate = sample_rate;
    state.start_ms = platform_milliseconds();
    state.next_draw_ms = state.start_ms + FIRST_DRAW_MS;
    progress_running = true;
}

void progress_tick(uint64_t samples_done, uint64_t bytes_done) {
    const uint64_t now = platform_milliseconds();
    if (now < state.next_draw_ms) return;
    state.next_draw_ms = now + UPDATE_INTERVAL_MS;
    draw(samples_done, bytes_done, now);
}

void progress_clear() {
    if (state.shown_columns == 0) return;
    char line[LINE_BYTES];
    size_t length = 0;
    line[length++] = '\r';
    for (uint32_t i = 0; i < state.shown_columns && length + 1 < sizeof line; ++i) line[length++] = ' ';
    line[length++] = '\r';
    write_line(line, length);
    state.shown_columns = 0;
}

void progress_stop() {
    if (!progress_running) return;
    progress_clear();
    progress_running = false;
}
