#include "formats/metadata_builder.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/format.h"
#include "support/support.h"

namespace {

std::string comment_bytes(const std::vector<std::string>& comments) {
    std::string out;
    for (const std::string& c : comments) out += le_bytes(c.size(), 4) + c;
    return out;
}

std::string vorbis_comment(const std::string& vendor, const std::vector<std::string>& comments) {
    return le_bytes(vendor.size(), 4) + vendor + le_bytes(comments.size(), 4) + comment_bytes(comments);
}

std::string payload_of(const uint8_t* data, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Kept blocks as the FLAC reader hands them over; owns the payloads.
struct KeptBlocks {
    std::vector<uint32_t> types;
    std::vector<std::string> payloads;
    std::vector<MetadataBlock> blocks;  // rebuilt on every add: the strings may move
    void add(uint32_t type, const std::string& payload) {
        types.push_back(type);
        payloads.push_back(payload);
        blocks.clear();
        for (size_t i = 0; i < payloads.size(); ++i)
            blocks.push_back({types[i], uint32_t(payloads[i].size()), reinterpret_cast<uint8_t*>(payloads[i].data())});
    }
};

std::string build_comment(const KeptBlocks* kept, std::vector<const char*> tags) {
    EncodeOptions options;
    options.tags = tags.data();
    options.tag_count = uint32_t(tags.size());
    uint32_t length = 0;
    uint8_t* payload = build_vorbis_comment(kept ? kept->blocks.data() : nullptr,
                                            kept ? uint32_t(kept->blocks.size()) : 0, &options, &length);
    if (!payload) return "(none)";
    const std::string out = payload_of(payload, length);
    delete[] payload;
    return out;
}

TEST(VorbisComment, VendorThenTagsInOrder) {
    EXPECT_EQ(build_comment(nullptr, {"ARTIST=A", "TITLE=B c"}),
              vorbis_comment(VENDOR_STRING, {"ARTIST=A", "TITLE=B c"}));
    EXPECT_EQ(build_comment(nullptr, {}), vorbis_comment(VENDOR_STRING, {}));
}

TEST(VorbisComment, KeptCommentsComeFirstUnderTheNewVendor) {
    KeptBlocks kept;
    kept.add(METADATA_STREAMINFO, std::string(34, '\0'));
    kept.add(METADATA_VORBIS_COMMENT, std::string(5, '\0'));  // too short: passed over
    kept.add(METADATA_VORBIS_COMMENT, vorbis_comment("old encoder", {"A=1", "B=2", "C=3"}));
    kept.add(METADATA_VORBIS_COMMENT, vorbis_comment("x", {"LATER=ignored"}));
    EXPECT_EQ(build_comment(&kept, {"D=4"}), vorbis_comment(VENDOR_STRING, {"A=1", "B=2", "C=3", "D=4"}));
}

TEST(VorbisComment, DamagedCommentsKeepOnlyWhatIsWhole) {
    KeptBlocks second_runs_past;
    second_runs_past.add(METADATA_VORBIS_COMMENT,
                         le_bytes(3, 4) + "abc" + le_bytes(3, 4) + comment_bytes({"A=1"}) + le_bytes(50, 4) + "B=2");
    EXPECT_EQ(build_comment(&second_runs_past, {}), vorbis_comment(VENDOR_STRING, {"A=1"}));

    KeptBlocks count_too_high;
    count_too_high.add(METADATA_VORBIS_COMMENT, le_bytes(0, 4) + le_bytes(1000, 4) + comment_bytes({"A=1"}) + "xy");
    EXPECT_EQ(build_comment(&count_too_high, {}), vorbis_comment(VENDOR_STRING, {"A=1"}));

    KeptBlocks vendor_too_long;
    vendor_too_long.add(METADATA_VORBIS_COMMENT, le_bytes(0xFFFFFFFF, 4) + le_bytes(1, 4) + comment_bytes({"A=1"}));
    vendor_too_long.add(METADATA_VORBIS_COMMENT, vorbis_comment("x", {"B=2"}));
    EXPECT_EQ(build_comment(&vendor_too_long, {"T=t"}), vorbis_comment(VENDOR_STRING, {"T=t"}));
}

TEST(VorbisComment, TooBigForABlock) {
    // 4 + 11 + 4 + (4 + tag) reaches 2^24 exactly with a tag of 2^24 - 23 bytes.
    const std::string fits(16777216 - 24, 'x');
    const std::string too_big(16777216 - 23, 'x');
    const std::string fits_tag = "A=" + fits.substr(2);
    const std::string big_tag = "A=" + too_big.substr(2);
    EXPECT_EQ(build_comment(nullptr, {fits_tag.c_str()}).size(), 16777215u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_comment(nullptr, {big_tag.c_str()}), "(none)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tags too big for a FLAC metadata block\n");
}

std::string png(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be_bytes(13, 4) + "IHDR" + be_bytes(width, 4) + be_bytes(height, 4) +
           std::string(1, char(bit_depth)) + std::string(1, char(colour_type)) + std::string(7, '\0');
}

std::string jpeg_segment(uint8_t marker, const std::string& body) {
    return std::string("\xFF", 1) + char(marker) + be_bytes(body.size() + 2, 2) + body;
}

std::string jpeg(uint8_t sof_marker, bool dht_first) {
    std::string out("\xFF\xD8", 2);
    out += jpeg_segment(0xE0, "JFIF" + std::string(10, '\0'));
    if (dht_first) out += jpeg_segment(0xC4, std::string(20, '\x01'));
    out += jpeg_segment(
        sof_marker, std::string(1, 8) + be_bytes(480, 2) + be_bytes(640, 2) + std::string(1, 3) + std::string(9, '\0'));
    return out + std::string("\xFF\xD9", 2);
}

std::string gif(uint32_t width, uint32_t height, uint8_t flags) {
    return "GIF89a" + le_bytes(width, 2) + le_bytes(height, 2) + std::string(1, char(flags)) + std::string(2, '\0');
}

TEST(Picture, SniffedKindsAndDimensions) {
    const struct {
        const char* what;
        std::string bytes;
        const char* mime;
        uint32_t width, height, depth, colours;
    } cases[] = {
        {"PNG RGBA 8", png(300, 200, 8, 6), "image/png", 300, 200, 32, 0},
        {"PNG RGB 16", png(3, 2, 16, 2), "image/png", 3, 2, 48, 0},
        {"PNG palette", png(5, 6, 4, 3), "image/png", 5, 6, 4, 0},
        {"PNG grey+alpha", png(1, 1, 8, 4), "image/png", 1, 1, 16, 0},
        {"PNG undefined type 5", png(1, 1, 8, 5), "image/png", 1, 1, 8, 0},
        {"PNG bad type 7", png(1, 1, 8, 7), "image/png", 1, 1, 0, 0},
        {"PNG of 25 bytes", png(7, 9, 8, 6).substr(0, 25), "image/png", 7, 9, 0, 0},
        {"JPEG baseline", jpeg(0xC0, false), "image/jpeg", 640, 480, 24, 0},
        {"JPEG progressive", jpeg(0xC2, false), "image/jpeg", 640, 480, 24, 0},
        {"JPEG SOF behind DHT", jpeg(0xC1, true), "image/jpeg", 640, 480, 24, 0},
        {"JPEG without frame", std::string("\xFF\xD8\xFF\xD9", 4) + std::string(20, '\0'), "image/jpeg", 0, 0, 0, 0},
        {"JPEG of 5 bytes", std::string("\xFF\xD8\xFF\xC0\x00", 5), "image/jpeg", 0, 0, 0, 0},
        {"GIF global table", gif(16, 32, 0xF7), "image/gif", 16, 32, 8, 256},
        {"GIF no table", gif(16, 32, 0x02), "image/gif", 16, 32, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageInfo info;
        ASSERT_TRUE(sniff_image(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &info));
        EXPECT_STREQ(info.mime_type, c.mime);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.depth, c.depth);
        EXPECT_EQ(info.colours, c.colours);
    }
}

TEST(Picture, JpegMarkerWalkStaysInsideHostileData) {
    // Lengths that point far past the end, zero lengths, fill bytes: the scan ends.
    const std::string cases[] = {
        std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6) + std::string(10, '\0'),
        std::string("\xFF\xD8\xFF\xE0\x00\x00", 6) + std::string(30, '\xFF'),
        std::string("\xFF\xD8", 2) + std::string(40, '\xFF') + std::string("\xFF\xC0\x00", 3),
    };
    for (const std::string& bytes : cases) {
        ImageInfo info;
        EXPECT_TRUE(sniff_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info));
    }
}

struct PictureResult {
    std::string payload;
    std::string err;
};

PictureResult picture_from(const std::string& name, uint32_t type) {
    PictureArg arg = {name.c_str(), type};
    uint32_t length = 0;
    testing::internal::CaptureStderr();
    uint8_t* payload = build_picture(&arg, &length);
    PictureResult result = {payload ? payload_of(payload, length) : "(none)", testing::internal::GetCapturedStderr()};
    delete[] payload;
    return result;
}

TEST(Picture, PayloadLayout) {
    TempDir dir;
    const std::string image = gif(16, 32, 0xF7);
    write_file(dir.file("a.gif"), image);
    const PictureResult result = picture_from(dir.file("a.gif"), 6);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.payload, be_bytes(6, 4) + be_bytes(9, 4) + "image/gif" + be_bytes(0, 4) + be_bytes(16, 4) +
                                  be_bytes(32, 4) + be_bytes(8, 4) + be_bytes(256, 4) + be_bytes(image.size(), 4) +
                                  image);
}

TEST(Picture, RefusedFiles) {
    TempDir dir;
    write_file(dir.file("empty.png"), "");
    write_file(dir.file("short.png"), png(1, 1, 8, 6).substr(0, 24));
    write_file(dir.file("four.jpg"), "\xFF\xD8\xFF\xC0");
    write_file(dir.file("text.png"), "this is not an image at all");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"absent.png", ": No such file or directory\n"},
        {"empty.png", ": empty, or too big for a FLAC metadata block\n"},
        {"short.png", ": not a PNG, JPEG or GIF file\n"},
        {"four.jpg", ": not a PNG, JPEG or GIF file\n"},
        {"text.png", ": not a PNG, JPEG or GIF file\n"},
    };
    for (const auto& c : cases) {
        const std::string name = dir.file(c.file);
        const PictureResult result = picture_from(name, 3);
        EXPECT_EQ(result.payload, "(none)") << c.file;
        EXPECT_EQ(result.err, name + c.message);
    }
}

TEST(Picture, SizeLimitIsTwoTo24Minus64) {
    TempDir dir;
    std::string image = png(1, 1, 8, 6);
    image.resize(MAX_PICTURE_FILE_BYTES, '\0');
    write_file(dir.file("max.png"), image);
    const PictureResult fits = picture_from(dir.file("max.png"), 3);
    EXPECT_EQ(fits.err, "");
    EXPECT_EQ(fits.payload.size(), 9u + 32 + MAX_PICTURE_FILE_BYTES);
    EXPECT_LE(fits.payload.size(), MAX_METADATA_LENGTH);
    image.push_back('\0');
    write_file(dir.file("over.png"), image);
    EXPECT_EQ(picture_from(dir.file("over.png"), 3).err,
              dir.file("over.png") + ": empty, or too big for a FLAC metadata block\n");
}

// Builds a list with the given options; releases everything at the end of the scope.
struct Built {
    MetadataList list = {};
    int result = 0;
    std::string err;
    Built(const EncodeOptions& options, const KeptBlocks* kept, uint32_t rate, uint64_t total, bool stdout_output) {
        testing::internal::CaptureStderr();
        result = build_metadata_blocks(&list, kept ? kept->blocks.data() : nullptr,
                                       kept ? uint32_t(kept->blocks.size()) : 0, &options, rate, total, stdout_output);
        err = testing::internal::GetCapturedStderr();
    }
    ~Built() { free_metadata_list(&list); }
    std::vector<uint32_t> types() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < list.count; ++i) out.push_back(list.blocks[i].type);
        return out;
    }
};

TEST(MetadataBlocks, OrderAndKeptTypes) {
    TempDir dir;
    write_file(dir.file("p.gif"), gif(1, 1, 0));
    PictureArg pictures[1] = {{nullptr, 3}};
    const std::string name = dir.file("p.gif");
    pictures[0].file = name.c_str();
    EncodeOptions options;
    options.pictures = pictures;
    options.picture_count = 1;
    options.padding = 100;
    KeptBlocks kept;
    kept.add(METADATA_STREAMINFO, std::string(34, '\0'));
    kept.add(METADATA_PADDING, "pad");
    kept.add(METADATA_APPLICATION, "ABCDdata");
    kept.add(METADATA_SEEKTABLE, std::string(18, '\0'));
    kept.add(METADATA_VORBIS_COMMENT, vorbis_comment("v", {"A=1"}));
    kept.add(METADATA_CUESHEET, std::string(10, 'c'));
    kept.add(METADATA_PICTURE, "picture");
    kept.add(9, "reserved");
    const Built built(options, &kept, 44100, 1000000, false);
    ASSERT_EQ(built.result, 0);
    EXPECT_EQ(built.types(), (std::vector<uint32_t>{4, 2, 5, 6, 9, 6, 3, 1}));
    EXPECT_EQ(payload_of(built.list.blocks[1].data, built.list.blocks[1].length), "ABCDdata");
    EXPECT_EQ(payload_of(built.list.blocks[4].data, built.list.blocks[4].length), "reserved");
    EXPECT_EQ(built.list.blocks[7].length, 100u);
    EXPECT_EQ(payload_of(built.list.blocks[7].data, 100), std::string(100, '\0'));
    EXPECT_EQ(built.list.blocks[6].length, 3u * 18);
}

TEST(MetadataBlocks, SixtyBlockLimitDropsPicturesSilently) {
    TempDir dir;
    write_file(dir.file("p.gif"), gif(1, 1, 0));
    const std::string name = dir.file("p.gif");
    std::vector<PictureArg> pictures(70, PictureArg{name.c_str(), 3});
    EncodeOptions options;
    options.pictures = pictures.data();
    options.picture_count = 70;
    const Built built(options, nullptr, 44100, 1000000, false);
    ASSERT_EQ(built.result, 0);
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(built.list.count, 62u);
    EXPECT_EQ(built.list.blocks[59].type, uint32_t(METADATA_PICTURE));
    EXPECT_EQ(built.list.blocks[60].type, uint32_t(METADATA_SEEKTABLE));
    EXPECT_EQ(built.list.blocks[61].type, uint32_t(METADATA_PADDING));
}

TEST(MetadataBlocks, BadPictureFailsTheBuild) {
    TempDir dir;
    const std::string name = dir.file("none.png");
    PictureArg picture = {name.c_str(), 3};
    EncodeOptions options;
    options.pictures = &picture;
    options.picture_count = 1;
    const Built built(options, nullptr, 44100, 1000, false);
    EXPECT_EQ(built.result, 1);
    EXPECT_EQ(built.err, name + ": No such file or directory\n");
}

TEST(SeekTable, PlannedIntervalAndCount) {
    const struct {
        const char* what;
        double seconds;
        uint32_t rate;
        uint64_t total;
        bool to_stdout;
        uint64_t interval;
        uint32_t count;  // 0: no seek table
    } cases[] = {
        {"-S 10 at 44100", 10.0, 44100, 1000000, false, 441000, 3},
        {"exact multiple", 10.0, 44100, 882000, false, 441000, 2},
        {"-S 0.0001 truncates", 0.0001, 44100, 44100, false, 4, 11025},
        {"interval 0 becomes 1", 0.00001, 44100, 100, false, 1, 100},
        {"capped at 65535", 1.0, 8000, uint64_t(1) << 32, false, 65538, 65535},
        {"huge interval", 1e300, 44100, 1000, false, UINT64_MAX, 1},
        {"no total", 10.0, 44100, 0, false, 0, 0},
        {"standard output", 10.0, 44100, 1000000, true, 0, 0},
        {"no seek table", 0.0, 44100, 1000000, false, 0, 0},
        {"negative interval", -5.0, 44100, 1000000, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeOptions options;
        options.seek_interval = c.seconds;
        options.padding = 0;
        const Built built(options, nullptr, c.rate, c.total, c.to_stdout);
        ASSERT_EQ(built.result, 0);
        if (c.count == 0) {
            EXPECT_EQ(built.list.seek_plan.points, nullptr);
            EXPECT_EQ(built.list.count, 1u);
            continue;
        }
        ASSERT_NE(built.list.seek_plan.points, nullptr);
        EXPECT_EQ(built.list.seek_plan.interval, c.interval);
        EXPECT_EQ(built.list.seek_plan.count, c.count);
        ASSERT_EQ(built.list.count, 2u);
        EXPECT_EQ(built.list.blocks[1].type, uint32_t(METADATA_SEEKTABLE));
        EXPECT_EQ(built.list.blocks[1].length, c.count * 18u);
    }
}

struct Point {
    uint64_t sample, offset;
    uint32_t samples;
    bool operator==(const Point&) const = default;
};

std::vector<Point> points(const SeekPlan& plan) {
    std::vector<Point> out;
    for (uint32_t i = 0; i < plan.count; ++i) {
        const uint8_t* p = plan.points + 18 * i;
        uint64_t sample = 0, offset = 0;
        for (int b = 0; b < 8; ++b) sample = sample << 8 | p[b];
        for (int b = 8; b < 16; ++b) offset = offset << 8 | p[b];
        out.push_back({sample, offset, uint32_t(p[16]) << 8 | p[17]});
    }
    return out;
}

void feed_frames(SeekPlan* plan, uint64_t total, uint32_t block_size, uint32_t frame_bytes) {
    uint64_t offset = 0;
    for (uint64_t first = 0; first < total; first += block_size) {
        const uint32_t n = uint32_t(std::min<uint64_t>(block_size, total - first));
        record_seek_point(plan, first, offset, n);
        offset += frame_bytes;
    }
    finish_seek_table(plan);
}

TEST(SeekTable, PointsNameTheFramesHoldingTheirTargets) {
    EncodeOptions options;
    options.seek_interval = 10.0;
    Built built(options, nullptr, 44100, 1000000, false);
    SeekPlan& plan = built.list.seek_plan;
    feed_frames(&plan, 1000000, 4096, 1000);
    // Targets 0, 441000 and 882000 lie in frames 0, 107 and 215.
    EXPECT_EQ(points(plan), (std::vector<Point>{{0, 0, 4096}, {107 * 4096, 107000, 4096}, {215 * 4096, 215000, 4096}}));
}

TEST(SeekTable, DenseTargetsGiveOnePointPerFrameThenPlaceholders) {
    EncodeOptions options;
    options.seek_interval = 0.0001;  // interval 4
    Built built(options, nullptr, 44100, 10000, false);
    SeekPlan& plan = built.list.seek_plan;
    ASSERT_EQ(plan.count, 2500u);
    feed_frames(&plan, 10000, 4096, 500);
    const std::vector<Point> got = points(plan);
    EXPECT_EQ(got[0], (Point{0, 0, 4096}));
    EXPECT_EQ(got[1], (Point{4096, 500, 4096}));
    EXPECT_EQ(got[2], (Point{8192, 1000, 10000 - 8192}));
    for (size_t i = 3; i < got.size(); ++i) ASSERT_EQ(got[i], (Point{SEEK_PLACEHOLDER, 0, 0})) << i;
    EXPECT_EQ(plan.filled, 3u);
}

TEST(SeekTable, StreamShorterThanPlannedLeavesPlaceholders) {
    EncodeOptions options;
    options.seek_interval = 1.0;
    Built built(options, nullptr, 1000, 10000, false);
    SeekPlan& plan = built.list.seek_plan;
    ASSERT_EQ(plan.count, 10u);
    feed_frames(&plan, 2500, 1000, 10);
    const std::vector<Point> got = points(plan);
    EXPECT_EQ(got[0], (Point{0, 0, 1000}));
    EXPECT_EQ(got[1], (Point{1000, 10, 1000}));
    EXPECT_EQ(got[2], (Point{2000, 20, 500}));
    EXPECT_EQ(got[3], (Point{SEEK_PLACEHOLDER, 0, 0}));
}

}  // namespace
