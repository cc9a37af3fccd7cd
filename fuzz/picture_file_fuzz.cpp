// Fuzz target: PICTURE blocks from image files. The input's first byte chooses the
// picture type and whether a PNG, JPEG or GIF signature goes in front; the rest is the
// file. build_picture must refuse what it cannot sniff and otherwise give exactly the
// RFC 9639 layout: the type, the MIME type sniff_image names, no description, its
// dimensions, and the file's bytes unchanged.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bits.h"
#include "formats/metadata_builder.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

uint32_t be32(const uint8_t* bytes) { return uint32_t(load_be(bytes, 4)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    const uint8_t settings = take_byte(&in);
    const uint32_t type = settings % 21;
    static const std::vector<uint8_t> SIGNATURES[] = {
        {}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, {0xFF, 0xD8}, {'G', 'I', 'F', '8', '9', 'a'}};
    std::vector<uint8_t> image = SIGNATURES[(settings >> 5) % 4];
    image.insert(image.end(), in.data, in.data + in.size);

    ImageInfo expected;
    const bool known = sniff_image(image.data(), image.size(), &expected);
    const MemoryFile file(image.data(), image.size());
    if (!file.ok()) return 0;
    const std::string name = file.name();
    const PictureArg picture = {name.c_str(), type};
    uint32_t length = 0;
    uint8_t* payload = build_picture(&picture, &length);
    if (!known || image.empty()) {
        if (payload) std::abort();
        return 0;
    }
    if (!payload) std::abort();
    const uint32_t mime_length = uint32_t(std::strlen(expected.mime_type));
    const uint8_t* p = payload;
    bool same = length == 32 + mime_length + image.size() && be32(p) == type && be32(p + 4) == mime_length &&
                std::memcmp(p + 8, expected.mime_type, mime_length) == 0;
    p += 8 + mime_length;
    same = same && be32(p) == 0 && be32(p + 4) == expected.width && be32(p + 8) == expected.height &&
           be32(p + 12) == expected.depth && be32(p + 16) == expected.colours && be32(p + 20) == image.size() &&
           std::memcmp(p + 24, image.data(), image.size()) == 0;
    delete[] payload;
    if (!same) std::abort();
    return 0;
}
