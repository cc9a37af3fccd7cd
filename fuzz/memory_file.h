// Files for fuzz inputs and outputs. A MemoryFile holds input bytes in an anonymous
// memory file with a name, so the targets exercise the real openers, which take names;
// scratch_path names a file in a directory of this process's own (created on first use,
// removed with its files at exit) for targets whose command writes an output.
// The targets leave standard output and error alone: libFuzzer's statistics and any
// sanitizer report go there (run libFuzzer with -close_fd_mask=3 to hide the program's
// own messages; the replay driver hides them itself).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class MemoryFile {
public:
    MemoryFile(const uint8_t* bytes, size_t size) {
        fd_ = memfd_create("fuzz-input", 0);
        if (fd_ >= 0 && size > 0 && write(fd_, bytes, size) != ssize_t(size)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// A name for `file` in the process's scratch directory.
inline std::string scratch_path(const char* file) {
    static const std::string directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vurdo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        static std::string removed_at_exit;
        removed_at_exit = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed_at_exit, ignored);
        });
        return pattern;
    }();
    return directory + "/" + file;
}

// The whole contents of a file; empty when it cannot be read.
inline std::string file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
