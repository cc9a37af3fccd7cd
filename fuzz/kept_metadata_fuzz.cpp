// Fuzz target: building an encode's metadata from the blocks kept from a FLAC input. The
// input lays out a FLAC stream (flac_layout.h) with a usable STREAMINFO, then chooses the
// -T tags, the padding, the seek interval and whether the output is standard output.
// Whatever the kept blocks hold, the built list must be well formed: VORBIS_COMMENT first
// with the vendor string and comments that fill it exactly, every length within 24 bits,
// kept APPLICATION, CUESHEET, PICTURE and reserved blocks copied unchanged and in order,
// a SEEKTABLE sized for the planned points.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/format.h"
#include "flac_layout.h"
#include "formats/flac_reader.h"
#include "formats/metadata_builder.h"
#include "formats/vorbis_comment.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

// The vendor string, then exactly the comments the count states, filling the payload to
// its end.
bool well_formed_comment(const MetadataBlock& block) {
    CommentFields fields = read_comment_fields(block.data, block.length);
    const size_t vendor = std::strlen(VENDOR_STRING);
    if (!fields.fields_follow || fields.vendor_length != vendor ||
        std::memcmp(block.data + 4, VENDOR_STRING, vendor) != 0)
        return false;
    const uint32_t stated = fields.count;
    const uint8_t* field;
    uint32_t length;
    while (next_comment_field(&fields, &field, &length)) continue;
    return fields.read == stated && fields.position == block.length;
}

bool is_copied_kind(uint32_t type) { return type == METADATA_APPLICATION || type >= METADATA_CUESHEET; }

void check_list(const MetadataList& list, const FlacReader& reader, const EncodeOptions& options, bool planned) {
    if (list.count == 0 || list.count > METADATA_LIST_CAPACITY) std::abort();
    if (list.blocks[0].type != METADATA_VORBIS_COMMENT || !well_formed_comment(list.blocks[0])) std::abort();
    uint32_t next_kept = 0;
    for (uint32_t i = 1; i < list.count; ++i) {
        const MetadataBlock& block = list.blocks[i];
        if (block.length > MAX_METADATA_LENGTH) std::abort();
        if (block.type == METADATA_SEEKTABLE) {
            if (!planned || block.length != list.seek_plan.count * uint64_t(SEEK_POINT_LENGTH)) std::abort();
        } else if (block.type == METADATA_PADDING) {
            if (block.length != options.padding) std::abort();
        } else if (is_copied_kind(block.type)) {
            while (next_kept < reader.block_count && !is_copied_kind(reader.blocks[next_kept].type)) ++next_kept;
            if (next_kept == reader.block_count) std::abort();
            const MetadataBlock& kept = reader.blocks[next_kept++];
            if (kept.type != block.type || kept.length != block.length ||
                (block.length > 0 && std::memcmp(kept.data, block.data, block.length) != 0))
                std::abort();
        } else {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    EncodeOptions options;
    std::vector<std::string> tag_strings(take_range(&in, 0, 3));
    for (std::string& tag : tag_strings) {
        tag = "T=";
        for (uint32_t i = take_range(&in, 0, 20); i > 0; --i) tag.push_back(char(take_range(&in, 'a', 'z')));
    }
    std::vector<const char*> tags;
    for (const std::string& tag : tag_strings) tags.push_back(tag.c_str());
    options.tags = tags.data();
    options.tag_count = uint32_t(tags.size());
    options.padding = take_flag(&in) ? 0 : take_range(&in, 1, 9000);
    static const double INTERVALS[] = {0, 10, 0.001, 1e9};
    options.seek_interval = INTERVALS[take_range(&in, 0, 3)];
    const bool output_is_stdout = take_flag(&in);
    const std::vector<uint8_t> stream = take_flac_layout(&in, true);

    const MemoryFile file(stream.data(), stream.size());
    if (!file.ok()) return 0;
    const auto owned_reader = std::make_unique<FlacReader>();  // large: holds the decoder's input buffer
    FlacReader& reader = *owned_reader;
    if (open_flac(&reader, file.name().c_str(), CHECK_CRC | CHECK_MD5, true) != 0) return 0;
    MetadataList list{};
    const uint32_t sample_rate = reader.decoder.info.sample_rate;
    const uint64_t total = reader.decoder.info.total_samples;
    if (build_metadata_blocks(&list, reader.blocks, reader.block_count, &options, sample_rate, total,
                              output_is_stdout) == 0) {
        const bool planned = options.seek_interval > 0 && total != 0 && !output_is_stdout;
        if (planned != (list.seek_plan.points != nullptr)) std::abort();
        check_list(list, reader, options, planned);
    }
    free_metadata_list(&list);
    close_flac(&reader);
    return 0;
}
