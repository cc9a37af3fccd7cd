// A kept metadata block that cannot be copied fails the open with "out of memory", so a
// re-encode never drops tags or pictures silently. Every nothrow new[] of test_formats_unit
// goes through the wrapper below (tests/CMakeLists.txt), which fails one chosen size.
#include <cstddef>
#include <new>
#include <string>

#include "formats/flac_reader.h"
#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {
size_t failing_size = 0;  // an allocation of exactly this many bytes fails; 0 = none
}  // namespace

extern "C" void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
extern "C" void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
    if (failing_size != 0 && size == failing_size) return nullptr;
    return __real__ZnamRKSt9nothrow_t(size, tag);
}

namespace {

TEST(FlacReader, KeptBlockWithoutMemoryFailsTheOpen) {
    const size_t length = 77777;
    const std::string stream =
        "fLaC" + metadata_block(0, streaminfo_payload({}), false) + metadata_block(4, std::string(length, 'x'), true);
    TempDir dir;
    const std::string path = dir.file("in.flac");
    write_file(path, stream);
    for (const bool keep : {false, true}) {
        FlacReader reader;
        failing_size = length;
        testing::internal::CaptureStderr();
        const int status = open_flac(&reader, path.c_str(), 0, keep);
        const std::string err = testing::internal::GetCapturedStderr();
        failing_size = 0;
        EXPECT_EQ(status, keep ? 1 : 0);
        EXPECT_EQ(err, keep ? path + ": out of memory\n" : "");
        if (status == 0) close_flac(&reader);
    }
}

}  // namespace
