// --output-dir, --keep-time and --delete-input around each input's command.
#include "cli/batch_outputs.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "commands/commands.h"
#include "console/console.h"
#include "console/output_file.h"

namespace {

// Wraps each input's command with the extra steps of a batch conversion. batch_check runs once
// after parsing and refuses combinations that do not fit together. batch_before then notes what
// has to be known while the input is still untouched, and batch_after uses that note to set the
// output's time and remove the input. Commands that rewrite existing files go through
// batch_keep_times instead, which saves the times of the whole list, calls the command through a
// function pointer and puts back those that changed. No state is kept here between calls; it lives
// in the CommandLine and in the BatchInput the caller holds.
constexpr int STATUS_USAGE = 2;

bool is_standard_stream(const char* name) { return std::strcmp(name, "-") == 0; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether the input may go once its command succeeded; says why not when it stays.
bool may_delete(const BatchInput* before, const char* input, const char* output) {
    if (is_standard_stream(input)) return false;
    if (before->is_output) {
        print_to(stderr, "%s: not deleted: it is the output\n", input);
        return false;
    }
    if (output_is_stream(output)) {
        print_to(stderr, "%s: not deleted: %s cannot be read back\n", input,
                 is_standard_stream(output) ? "standard output" : output);
        return false;
    }
    return true;
}

// The name an encode of the input writes (a new string), or null for standard input
// without -o and when memory runs out.
char* encode_output_name(const CommandLine* line, const char* input) {
    // Makes the same choice as run_encode, so the name is that of the file the encode wrote. An -o
    // name is copied so that the caller can delete[] the result in either case.
    if (!line->output_name) return is_standard_stream(input) ? nullptr : batch_output_name(line, input, ".flac");
    char* copy = new (std::nothrow) char[std::strlen(line->output_name) + 1];
    if (copy) std::strcpy(copy, line->output_name);
    return copy;
}

}  // namespace

int batch_check(CommandLine* line) {
    if (line->output_dir) {
        if (line->output_name) {
            print_to(stderr, "vurdo: -o and --output-dir do not go together\n");
            return STATUS_USAGE;
        }
        const PlatformFileKind kind = platform_file_kind(line->output_dir);
        if (kind != PLATFORM_FILE_DIRECTORY) {
            print_to(stderr, "vurdo: --output-dir %s: %s\n", line->output_dir,
                     platform_error_text(kind == PLATFORM_FILE_ABSENT ? ENOENT : ENOTDIR));
            return STATUS_USAGE;
        }
    }
    if (!line->delete_input) return PARSE_RUN;
    if (line->command != COMMAND_ENCODE && line->command != COMMAND_DECODE) {
        print_to(stderr, "vurdo: --delete-input goes with encoding and -d, not -t, --list or --add-replay-gain\n");
        return STATUS_USAGE;
    }
    // A decode deletes its input only when every sample was decoded and checked.
    const bool every_check = (line->check_flags & (CHECK_CRC | CHECK_MD5)) == (CHECK_CRC | CHECK_MD5);
    // A time sets seconds, so --skip 0:00 already counts as given, and a signed --until counts
    // through its origin even when its number is 0.
    const auto given = [](const SamplePosition& position) {
        return position.samples != 0 || position.seconds >= 0 || position.origin != POSITION_START;
    };
    if (line->command == COMMAND_DECODE && (given(line->range.skip) || given(line->range.until) || !every_check)) {
        print_to(stderr,
                 "vurdo: --delete-input decodes whole files with every check: not with --skip, --until, "
                 "--no-md5 or --no-crc\n");
        return STATUS_USAGE;
    }
    // The input goes away afterwards, so the encode has to check its output even without -V.
    line->options.verify = 1;
    return PARSE_RUN;
}

char* batch_output_name(const CommandLine* line, const char* input, const char* extension) {
    char* named = replace_extension(input, extension);
    if (!named || !line->output_dir) return named;
    // With folder out and input music/a.wav, named is music/a.flac, base points at a.flac inside
    // it and the result is out/a.flac. Since base borrows from named, named is freed only after
    // the copy.
    const char* base = named + platform_directory_part(named);
    const char* folder = line->output_dir;
    const size_t folder_length = std::strlen(folder);
    // The length test keeps an empty folder name from being read at index -1.
    const bool separated = folder_length > 0 && is_separator(folder[folder_length - 1]);
    const size_t base_length = std::strlen(base);
    // One byte for a separator and one for the terminator; a folder that already ends in a
    // separator leaves one byte unused.
    char* output = new (std::nothrow) char[folder_length + 1 + base_length + 1];
    if (output) {
        std::memcpy(output, folder, folder_length);
        size_t at = folder_length;
        if (!separated) output[at++] = '/';
        std::memcpy(output + at, base, base_length + 1);
    }
    delete[] named;
    return output;
}

BatchInput batch_before(const CommandLine* line, const char* input, const char* output) {
    BatchInput before;
    if (is_standard_stream(input)) return before;
    // Read now: re-encoding in place replaces the input's file.
    if (line->keep_time) before.have_time = platform_file_time(input, &before.time) == 0;
    if (line->delete_input) before.is_output = platform_same_file(input, output);
    return before;
}

int batch_after(const CommandLine* line, const BatchInput* before, const char* input, const char* output, int result) {
    if (result != 0) {
        if (line->delete_input && !is_standard_stream(input)) print_to(stderr, "%s: not deleted\n", input);
        return result;
    }
    if (line->keep_time && before->have_time && !output_is_stream(output)) {
        // The time comes before the deletion: if it cannot be set, the input stays and the run
        // reports 1.
        if (const int error = output_set_time(output, &before->time)) {
            print_to(stderr, "%s: cannot set its time (%s)\n", output, platform_error_text(error));
            if (line->delete_input) print_to(stderr, "%s: not deleted\n", input);
            return 1;
        }
    }
    // An input that may_delete holds back is not a failure, so the result is still 0.
    if (!line->delete_input || !may_delete(before, input, output)) return 0;
    if (const int error = platform_remove_file(input)) {
        print_to(stderr, "%s: not deleted (%s)\n", input, platform_error_text(error));
        return 1;
    }
    if (!silent) print_to(stderr, "%s: deleted\n", input);
    return 0;
}

int batch_keep_times(const CommandLine* line, const char* const* files, uint32_t count, int (*rewrite)(void*),
                     void* context) {
    if (!line->keep_time) return rewrite(context);
    std::unique_ptr<PlatformFileTime[]> times(new (std::nothrow) PlatformFileTime[count]);
    std::unique_ptr<bool[]> have(new (std::nothrow) bool[count]());
    if (!times || !have) {
        // The command still runs when the times cannot be saved, but the result is 1 whatever it
        // returns.
        rewrite(context);
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Every time is read before the rewrite, because afterwards the old ones are gone. A file
        // without a readable time keeps false here and is skipped below.
        have[i] = files[i] && !output_is_stream(files[i]) && platform_file_time(files[i], &times[i]) == 0;
    }
    int status = rewrite(context);
    for (uint32_t i = 0; i < count; ++i) {
        // Only a file the command rewrote has another time now; one named twice is
        // given its time once.
        PlatformFileTime now;
        if (!have[i] || platform_file_time(files[i], &now) != 0 ||
            (now.seconds == times[i].seconds && now.nanoseconds == times[i].nanoseconds)) {
            continue;
        }
        if (const int error = output_set_time(files[i], &times[i])) {
            print_to(stderr, "%s: cannot set its time (%s)\n", files[i], platform_error_text(error));
            status = 1;
        }
    }
    return status;
}

int batch_finish_album(const CommandLine* line, ReplayGainAlbum* album) {
    const uint32_t count = line->inputs.count;
    std::unique_ptr<std::unique_ptr<char[]>[]> outputs(new (std::nothrow) std::unique_ptr<char[]>[count]);
    std::unique_ptr<const char*[]> names(new (std::nothrow) const char*[count]());
    if (!outputs || !names) {
        replay_gain_album_finish(album);
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    // Without --keep-time the names stay null and batch_keep_times goes straight to the album.
    // names only borrows the strings; outputs owns them until the function returns.
    for (uint32_t i = 0; line->keep_time && i < count; ++i) {
        outputs[i].reset(encode_output_name(line, line->inputs.names[i]));
        names[i] = outputs[i].get();
    }
    const auto finish = [](void* context) { return replay_gain_album_finish(static_cast<ReplayGainAlbum*>(context)); };
    return batch_keep_times(line, names.get(), count, finish, album);
}
