// PCM files with chunks around the samples, for the --keep-foreign-metadata tests: the
// chunks of Broadcast WAVE masters (bext, iXML, LIST/INFO, cue, smpl), odd sizes with
// their pad bytes, chunks after the data, and every container with a layout of its own
// (WAVE_FORMAT_EXTENSIBLE, RF64 and BW64 with ds64, Wave64's GUIDs and 8-byte
// alignment, AIFF, AIFF-C, SSND with an offset). Also the FLAC side: a file's metadata
// blocks taken apart and put back, so that tests can damage the kept chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/metadata_bytes.h"
#include "support/pcm_files.h"
#include "support/support.h"

// Bytes that look like samples: any bytes are samples when the bits fill the containers.
inline std::string noise_bytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// A WAVE_FORMAT_EXTENSIBLE body: integer PCM, full containers, the speaker mask.
inline std::string fmt_extensible(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t mask) {
    const uint32_t align = channels * bits / 8;
    return le_bytes(0xFFFE, 2) + le_bytes(channels, 2) + le_bytes(rate, 4) + le_bytes(rate * align, 4) +
           le_bytes(align, 2) + le_bytes(bits, 2) + le_bytes(22, 2) + le_bytes(bits, 2) + le_bytes(mask, 4) +
           std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
}

// The "INFO" list of a comment.
inline std::string info_list(const std::string& comment) {
    return riff_chunk("LIST", "INFO" + riff_chunk("ICMT", comment));
}

// Wave64's "list" chunk: its GUID follows the riff GUID's pattern, not the wave one's.
inline std::string w64_list(const std::string& body) {
    std::string out =
        std::string("list\x2F\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16) + le_bytes(24 + body.size(), 8) + body;
    while (out.size() % 8) out.push_back('\0');
    return out;
}

// RF64 or BW64 whose ds64 chunk states every size: the RIFF size, the data size, the
// sample count.
inline std::string rf64_file(const char* signature, const std::string& chunks, uint64_t data_size, uint64_t frames) {
    const std::string fields = le_bytes(data_size, 8) + le_bytes(frames, 8) + le_bytes(0, 4);
    const uint64_t riff_size = 4 + 8 + 8 + fields.size() + chunks.size();
    return rf64(riff_chunk("ds64", le_bytes(riff_size, 8) + fields) + chunks, signature);
}

struct ForeignCase {
    const char* name;         // the file's name, its extension the container's
    std::string bytes;        // the file
    const char* listed;       // the --list line of its FLAC file
    bool reference_encodes;   // flac --keep-foreign-metadata takes it
    bool reference_restores;  // flac -d --keep-foreign-metadata gives it back from the blocks
};

inline std::vector<ForeignCase> foreign_cases() {
    const std::string stereo = noise_bytes(1000 * 4, 1);
    const std::string rf64_chunks =
        riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo, 0xFFFFFFFF) + riff_chunk("bext", std::string(10, 'b'));
    const std::string sixteen_bit = comm(2, 500, 16);
    const std::string ssnd_samples = noise_bytes(500 * 4, 2);
    return {
        {"bwf.wav",
         riff(riff_chunk("bext", std::string(13, 'B')) + riff_chunk("fmt ", fmt16()) + riff_chunk("iXML", "<BWFXML/>") +
              info_list(std::string("master\0", 7)) + riff_chunk("cue ", le_bytes(1, 4) + std::string(24, '\1')) +
              riff_chunk("smpl", std::string(36, 'S')) + riff_chunk("data", stereo) +
              riff_chunk("LIST", "adtl" + riff_chunk("labl", le_bytes(1, 4) + std::string("cue1\0", 5))) +
              riff_chunk("junk", "odd")),
         "  foreign RIFF chunks: bext, iXML, LIST, cue, smpl, LIST, junk\n", true, true},
        {"extensible.wav",
         riff(riff_chunk("fmt ", fmt_extensible(3, 48000, 24, 0x7)) + riff_chunk("data", noise_bytes(777 * 9, 3)) +
              riff_chunk("smpl", std::string(36, 's')) + riff_chunk("odd ", "x")),
         "  foreign RIFF chunks: smpl, odd\n", true, true},
        {"odd-data.wav",
         riff(riff_chunk("fmt ", fmt16(1, 8)) + riff_chunk("data", noise_bytes(99, 4)) + info_list("pad\0")),
         "  foreign RIFF chunks: LIST\n", true, true},
        {"plain.wav", riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo)), "  foreign RIFF chunks: none\n",
         true, true},
        // A RIFF size past the end of the file (a writer that streams, a file cut and
        // mended): the reference refuses it when encoding and writes its own size when
        // decoding; vurdo keeps it as it was.
        {"riff-size.wav",
         "RIFF" + le_bytes(0xFFFFFFF0, 4) + riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo)).substr(8),
         "  foreign RIFF chunks: none\n", false, false},
        {"master.rf64", rf64_file("RF64", rf64_chunks, stereo.size(), 1000), "  foreign RIFF chunks: bext\n", true,
         true},
        // The reference takes no BW64 input and no "riff" blocks of BW64.
        {"master.bw64", rf64_file("BW64", rf64_chunks, stereo.size(), 1000), "  foreign RIFF chunks: bext\n", false,
         false},
        {"master.w64",
         w64(w64_chunk("fmt ", fmt16()) + w64_list("INFOICMT" + le_bytes(3, 4) + "hi\0") +
             w64_chunk("data", noise_bytes(333 * 4, 5)) + w64_chunk("junk", "junk!")),
         "  foreign Wave64 chunks: list, junk\n", true, true},
        {"master.aiff",
         form(comm(2, 500, 16) + aiff_chunk("NAME", "abc") + ssnd(ssnd_samples) + aiff_chunk("ANNO", "hello")),
         "  foreign AIFF chunks: NAME, ANNO\n", true, true},
        // The reference writes AIFF-C back as AIFF with a COMM of its own, and drops an
        // SSND offset's bytes: only vurdo gives these back.
        {"master.aifc",
         form(aiff_chunk("FVER", be_bytes(0xA2805140, 4)) + comm(2, 500, 16, extended(44100), "NONE") +
                  ssnd(ssnd_samples),
              "AIFC"),
         "  foreign AIFF chunks: FVER\n", true, false},
        {"sowt.aifc",
         form(aiff_chunk("FVER", be_bytes(0xA2805140, 4)) + comm(2, 500, 16, extended(44100), "sowt") +
                  ssnd(ssnd_samples),
              "AIFC"),
         "  foreign AIFF chunks: FVER\n", true, false},
        {"offset.aiff", form(sixteen_bit + ssnd(ssnd_samples, 4)), "  foreign AIFF chunks: none\n", true, false},
        {"eight.aiff", form(comm(1, 301, 8) + ssnd(noise_bytes(301, 6)) + aiff_chunk("ANNO", "x")),
         "  foreign AIFF chunks: ANNO\n", true, true},
    };
}

// ".wav" of "bwf.wav".
inline std::string extension_of(const std::string& name) { return name.substr(name.rfind('.')); }

// A FLAC file's metadata blocks (the ones after STREAMINFO too), taken apart.
struct FlacBlocks {
    std::string streaminfo;
    std::vector<std::pair<uint32_t, std::string>> blocks;  // type, payload
    std::string frames;
};

inline FlacBlocks flac_blocks(const std::string& flac) {
    FlacBlocks out;
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= flac.size();) {
        const uint8_t head = uint8_t(flac[at]);
        last = (head & 0x80) != 0;
        const size_t length =
            size_t(uint8_t(flac[at + 1])) << 16 | size_t(uint8_t(flac[at + 2])) << 8 | uint8_t(flac[at + 3]);
        const std::string payload = flac.substr(at + 4, length);
        if ((head & 0x7F) == 0) {
            out.streaminfo = payload;
        } else {
            out.blocks.emplace_back(head & 0x7F, payload);
        }
        at += 4 + length;
    }
    out.frames = flac.substr(at);
    return out;
}

inline std::string flac_file(const FlacBlocks& file) {
    std::string out = "fLaC" + metadata_block(0, file.streaminfo, file.blocks.empty());
    for (size_t i = 0; i < file.blocks.size(); ++i)
        out += metadata_block(file.blocks[i].first, file.blocks[i].second, i + 1 == file.blocks.size());
    return out + file.frames;
}

// The payloads of the APPLICATION blocks, in order.
inline std::vector<std::string> application_payloads(const std::string& flac) {
    std::vector<std::string> payloads;
    for (const auto& block : flac_blocks(flac).blocks) {
        if (block.first == 2) payloads.push_back(block.second);
    }
    return payloads;
}
