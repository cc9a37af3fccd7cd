// A file name for a fuzz input held in memory (an anonymous memory file), so the targets
// exercise the real openers, which take names. Standard output and error go to
// /dev/null once, so the messages of rejected inputs do not flood the fuzzer's log.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class MemoryFile {
public:
    MemoryFile(const uint8_t* bytes, size_t size) {
        static const bool quiet = std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "w", stderr);
        (void)quiet;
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
