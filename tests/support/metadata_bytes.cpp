#include "support/metadata_bytes.h"

#include "support/support.h"

std::string streaminfo_payload(const StreamInfoBytes& f, size_t length) {
    std::string s =
        be_bytes(f.min_block, 2) + be_bytes(f.max_block, 2) + be_bytes(f.min_frame, 3) + be_bytes(f.max_frame, 3);
    const uint64_t packed =
        uint64_t(f.rate) << 44 | uint64_t(f.channels - 1) << 41 | uint64_t(f.bits - 1) << 36 | (f.total & 0xFFFFFFFFF);
    s += be_bytes(packed, 8) + f.md5;
    s.resize(length, '\x5A');
    return s;
}

std::string block_header(uint32_t type, uint32_t length, bool last) {
    std::string header(1, char((last ? 0x80 : 0) | type));
    header += be_bytes(length, 3);
    return header;
}

std::string metadata_block(uint32_t type, const std::string& payload, bool last) {
    return block_header(type, uint32_t(payload.size()), last) + payload;
}

std::string minimal_flac(const StreamInfoBytes& fields) {
    std::string stream = "fLaC";
    stream += metadata_block(0, streaminfo_payload(fields), true);
    stream.append("\xFF\xF8");
    return stream;
}

std::string id3v2_tag(uint32_t size, bool footer) {
    std::string tag("ID3\x04\x00", 5);
    tag += char(footer ? 0x10 : 0x00);
    for (int shift = 21; shift >= 0; shift -= 7) tag += char((size >> shift) & 0x7F);
    tag += std::string(size, 'x');
    if (footer) {
        tag.append("3DI");
        tag.append(7, '\0');
    }
    return tag;
}

std::string flac_frames(const std::string& flac) {
    size_t at = 4;
    bool last = false;
    while (!last && at + 4 <= flac.size()) {
        last = (uint8_t(flac[at]) & 0x80) != 0;
        at += 4 + (size_t(uint8_t(flac[at + 1])) << 16 | size_t(uint8_t(flac[at + 2])) << 8 | uint8_t(flac[at + 3]));
    }
    return at < flac.size() ? flac.substr(at) : std::string();
}
