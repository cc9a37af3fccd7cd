// A fault for tests, loaded into vurdo with LD_PRELOAD (POSIX only): every read of a file
// whose name ends in ".flac" sees the byte at DAMAGED_OFFSET inverted. The file on disk
// stays as written, so a check that reads it back (-V) finds a damaged frame while the
// file itself is sound; WAVE inputs are read as they are.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr long long DAMAGED_OFFSET = 20000;  // past the header and padding of a level -5 file

bool is_flac_file(FILE* stream) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    char name[4096];
    const ssize_t length = readlink(link, name, sizeof name - 1);
    if (length < 5) return false;
    return std::memcmp(name + length - 5, ".flac", 5) == 0;
}

}  // namespace

extern "C" size_t fread(void* destination, size_t size, size_t count, FILE* stream) {
    using Read = size_t (*)(void*, size_t, size_t, FILE*);
    static const Read real_fread = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
    const long long start = ftello(stream);
    const size_t items = real_fread(destination, size, count, stream);
    const long long end = start + static_cast<long long>(items * size);
    if (start >= 0 && start <= DAMAGED_OFFSET && DAMAGED_OFFSET < end && is_flac_file(stream)) {
        unsigned char* bytes = static_cast<unsigned char*>(destination);
        bytes[DAMAGED_OFFSET - start] ^= 0xFF;
    }
    return items;
}
