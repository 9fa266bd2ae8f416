// The decoder against libpng as the oracle (generated images of every colour
// type and depth, and the real corpus), a table of malformed inputs with the
// code each gives, and the resource bounds on hostile inputs.
#include "core/png/codec/decode.h"

#include <gtest/gtest.h>
// libpng's own global `png_info` typedef would clash with the codec's record of
// that name; inside this file libpng's is renamed.
#define png_info libpng_info
#include <png.h>
#undef png_info
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/png/codec/colour_convert.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Building PNG streams by hand
// ---------------------------------------------------------------------------
void put_u32(bytes& out, uint32_t v) {
    // Writes the value most significant byte first, the order PNG uses for chunk lengths, IHDR
    // fields and the Adler-32 trailer; for example 0x0102 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void add_chunk(bytes& png, const char* type, const bytes& data) {
    // png_chunk_create from the codec appends the whole frame (length, type, data, CRC) and must
    // return 0. This is a fatal assertion inside a void helper, so a failure marks the test failed
    // but returns only from this helper.
    ASSERT_EQ(png_chunk_create(png, uint32_t(data.size()), type, data.data()), 0u);
}

// Bytes are laid out in IHDR order (width, height, depth, colour type, compression, filter,
// interlace), but the defaulted parameters put interlace first. So ihdr_data(3, 2, 8, 0, 2) sets
// only the interlace byte to 2, and compression and filter need the sixth and seventh arguments.
bytes ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t type, uint8_t interlace = 0,
                uint8_t compression = 0, uint8_t filter = 0) {
    bytes data;
    put_u32(data, width);
    put_u32(data, height);
    data.insert(data.end(), {depth, type, compression, filter, interlace});
    return data;
}

bytes png_start(const bytes& ihdr) {
    // The file starts with the codec's 8-byte signature and its IHDR only, with no IDAT or IEND,
    // so decoding such a file alone fails (the "header only" case expects 30) while inspect_png
    // accepts it.
    bytes png(png_signature, png_signature + 8);
    add_chunk(png, "IHDR", ihdr);
    return png;
}

uint32_t adler_of(const bytes& data) {
    // adler32(0, Z_NULL, 0) yields zlib's start value, so the sum covers exactly `data`, and an
    // empty input gives 1.
    return uint32_t(adler32(adler32(0, Z_NULL, 0), data.data(), uInt(data.size())));
}

// A zlib stream of stored blocks (no compression needed to build fixtures).
bytes zlib_stored(const bytes& data) {
    // 0x78 0x01 declares deflate with a 32 KiB window and no dictionary; 0x7801 is 30721 = 31 x
    // 991, so the header check passes.
    bytes out = {0x78, 0x01};
    size_t pos = 0;
    // A do-while loop, so an empty input still gets one final stored block of length 0 and the
    // stream stays well formed.
    do {
        // A stored block holds at most 65535 bytes, so longer data is split into several blocks
        // and only the last one sets BFINAL.
        const size_t n = std::min<size_t>(65535, data.size() - pos);
        const bool last = pos + n == data.size();
        // This byte carries BFINAL and BTYPE 00 (stored). The rest of its bits are the padding a
        // stored block needs to reach a byte boundary, so a whole byte is written.
        out.push_back(last ? 1 : 0);
        // LEN and then NLEN (its one's complement), both little-endian; for n = 8 this gives 08 00
        // F7 FF.
        out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
        pos += n;
    } while (pos < data.size());
    // The zlib trailer is the Adler-32 of the uncompressed data, big-endian, after the last block.
    put_u32(out, adler_of(data));
    return out;
}

// A zlib stream of `count` zero bytes in fixed-Huffman matches of 258: about
// 2,000 times smaller than its output, for decompression-bomb fixtures.
bytes zlib_zeros(uint64_t count) {
    bytes out = {0x78, 0x01};
    uint64_t bit_buffer = 0;
    int bit_count = 0;
    // Deflate packs fields from the least significant bit of each byte upward; whole bytes are
    // flushed as soon as eight bits are collected.
    auto put_bits = [&](uint32_t value, int n) {  // LSB first
        bit_buffer |= uint64_t(value) << bit_count;
        bit_count += n;
        while (bit_count >= 8) {
            out.push_back(uint8_t(bit_buffer));
            bit_buffer >>= 8;
            bit_count -= 8;
        }
    };
    // Huffman codes are defined most significant bit first, so the code is bit-reversed before it
    // goes through the LSB-first packer; for example 8-bit 0x30 (00110000) is packed as 00001100.
    auto put_code = [&](uint32_t code, int n) {  // Huffman codes go most significant bit first
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1u) << (n - 1 - i);
        put_bits(reversed, n);
    };
    put_bits(1, 1);  // final block
    put_bits(1, 2);  // fixed Huffman
    uint64_t left = count;
    if (left > 0) {
        // A distance-1 match needs one byte already in the output, so the first zero is sent as a
        // literal; in the fixed table, literal 0 has the 8-bit code 0x30.
        put_code(0x30, 8);  // literal 0
        --left;
    }
    while (left >= 258) {
        // Symbol 285 (length 258, no extra bits) has fixed code 11000101; distance code 0 means
        // distance 1 with no extra bits. Each match costs 13 bits for 258 output bytes.
        put_code(0xC5, 8);  // length 258
        put_code(0, 5);     // distance 1
        left -= 258;
    }
    // The remainder below 258 is sent as literals. For count 300 that is 1 literal, one match of
    // 258 and 41 literals.
    for (; left > 0; --left) put_code(0x30, 8);
    // End of block is symbol 256, whose fixed code is seven zero bits.
    put_code(0, 7);  // end of block
    // The last partial byte is flushed, with its unused high bits left zero.
    if (bit_count) out.push_back(uint8_t(bit_buffer));
    uLong adler = adler32(0, Z_NULL, 0);
    // The checksum is computed over 1 MiB of zeros at a time, so a count of hundreds of MiB never
    // needs a buffer that large, and each step fits uInt.
    const bytes zeros(1 << 20, 0);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(zeros.size(), count - done);
        adler = adler32(adler, zeros.data(), uInt(n));
        done += n;
    }
    put_u32(out, uint32_t(adler));
    return out;
}

// ---------------------------------------------------------------------------
// libpng: fixture writer and oracle reader
// ---------------------------------------------------------------------------
void quiet_warning(png_structp, png_const_charp) {}
// libpng needs its error callback not to return, so it jumps back to the setjmp point of the
// caller, which then frees the structs and reports failure.
void raise_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer set with png_set_write_fn is the output vector; libpng's bytes are appended
    // to it.
    auto* out = static_cast<bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Input for libpng_write. Rows hold packed samples exactly as libpng writes them: sub-byte samples
// packed high bits first and 16-bit samples big-endian. palette_alpha and key_colour each become a
// tRNS chunk, for palette and for grey or RGB images.
struct libpng_image {
    uint32_t width = 0, height = 0;
    int type = 0, depth = 8, interlace = 0;
    int filters = PNG_ALL_FILTERS;
    std::vector<bytes> rows;      // libpng's packed rows
    std::vector<png_color> palette;
    bytes palette_alpha;          // tRNS for palettes
    bool key = false;
    png_color_16 key_colour = {};
};

bool libpng_write(const libpng_image& image, bytes& out) {
    // Errors jump to raise_error and warnings are dropped, so fixtures build without console
    // output.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, raise_error, quiet_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> row_pointers;
    // libpng takes non-const row pointers even for writing; it does not change them here.
    for (const bytes& row : image.rows) row_pointers.push_back(const_cast<png_bytep>(row.data()));
    // Every libpng error from the calls below lands here. The structs are destroyed and false is
    // returned, while `out` may already hold part of a file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, write_to_vector, nullptr);
    png_set_IHDR(png, info, image.width, image.height, image.depth, image.type,
                 image.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Limits which row filters libpng may choose, so each filter type can be exercised alone or
    // mixed.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, image.filters);
    if (!image.palette.empty())
        png_set_PLTE(png, info, image.palette.data(), int(image.palette.size()));
    // Palette images get their per-entry alphas here; add_key_from_first_pixel is used instead for
    // grey and RGB.
    if (!image.palette_alpha.empty())
        png_set_tRNS(png, info, image.palette_alpha.data(), int(image.palette_alpha.size()), nullptr);
    if (image.key) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16p>(&image.key_colour));
    png_write_info(png, info);
    // Called after png_write_info, so png_write_image takes the full rows and libpng splits them
    // into the seven Adam7 passes itself.
    if (image.interlace) png_set_interlace_handling(png);
    png_write_image(png, row_pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct memory_reader {
    // pos never exceeds data->size(), which keeps the subtraction in read_from_vector from
    // wrapping.
    const bytes* data;
    size_t pos;
};

void read_from_vector(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<memory_reader*>(png_get_io_ptr(png));
    // A read past the end goes through png_error and so longjmps, so a truncated file makes the
    // oracle fail instead of reading outside the vector.
    if (length > reader->data->size() - reader->pos) png_error(png, "read past end");
    std::memcpy(out, reader->data->data() + reader->pos, length);
    reader->pos += length;
}

struct oracle_result {
    // rows point into rgba and are only valid while rgba is not resized.
    bool ok = false;
    uint32_t width = 0, height = 0;
    bytes rgba;
    std::vector<png_bytep> rows;
};

// libpng's decode to RGBA 8-bit: expand, strip 16 bits, grey to RGB, add alpha.
bool libpng_decode_rgba8(const bytes& file, oracle_result& result) {
    // The reader starts at offset 0 of the file; libpng checks the signature itself in
    // png_read_info.
    memory_reader reader = {&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, raise_error, quiet_warning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_from_vector);
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    // The transforms are: expand turns palette, sub-byte grey and tRNS into 8-bit RGB(A); strip_16
    // drops the low bytes of 16-bit samples; gray_to_rgb copies grey into three channels;
    // add_alpha appends an opaque 0xFF only where there is no alpha yet.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image return whole deinterlaced rows for Adam7 files.
    png_set_interlace_handling(png);
    // Applies the transforms to `info`, so the row size read next describes the transformed
    // output.
    png_read_update_info(png, info);
    // Every colour type must end up as exactly four bytes per pixel; any other layout counts as an
    // oracle failure.
    if (png_get_rowbytes(png, info) != size_t(result.width) * 4) png_error(png, "unexpected layout");
    result.rgba.resize(size_t(result.width) * result.height * 4);
    result.rows.resize(result.height);
    for (uint32_t y = 0; y < result.height; ++y) result.rows[y] = result.rgba.data() + size_t(y) * result.width * 4;
    png_read_image(png, result.rows.data());
    // Reads on through IEND, so damage after the image data also makes libpng fail, matching a
    // decoder that checks every chunk.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = true;
    return true;
}

struct our_result {
    uint32_t error = 0;
    uint32_t width = 0, height = 0;
    bytes rgba;
    // The decode state is kept so tests can inspect file_info after decoding.
    lodepng::State state;
};

our_result decode_ours(const bytes& file) {
    our_result result;
    // A default State is used; the append test below shows this yields four bytes per pixel, the
    // layout the oracle produces.
    result.error = decode_png(result.rgba, result.width, result.height, result.state, file);
    return result;
}

// ---------------------------------------------------------------------------
// Generated images against libpng
// ---------------------------------------------------------------------------
struct colour_case {
    // One colour type and bit depth pair.
    int type, depth;
};
// Every type and depth combination PNG allows, 15 in all; the count test multiplies by this 15.
const colour_case all_colour_cases[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
    {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};

libpng_image random_image(const colour_case& c, uint32_t width, uint32_t height, std::mt19937& random) {
    libpng_image image;
    image.width = width;
    image.height = height;
    image.type = c.type;
    image.depth = c.depth;
    // Colour type 2 has three channels, 4 has two (grey and alpha), 6 has four, and grey and
    // palette have one.
    const int channels = c.type == 2 ? 3 : c.type == 4 ? 2 : c.type == 6 ? 4 : 1;
    // Rows round up to whole bytes; for example, width 7 at 2 bits with one channel needs (14 + 7)
    // / 8 = 2 bytes.
    const size_t row_bytes = (size_t(width) * channels * c.depth + 7) / 8;
    if (c.type == 3) {
        // An 8-bit palette gets 200 entries, fewer than an index can name, so the modulo below is
        // what keeps indices in range. Lower depths get all 2^depth entries, so any random bits
        // are valid indices.
        const int entries = c.depth == 8 ? 200 : 1 << c.depth;
        for (int i = 0; i < entries; ++i)
            image.palette.push_back({uint8_t(random()), uint8_t(random()), uint8_t(random())});
    }
    for (uint32_t y = 0; y < height; ++y) {
        bytes row(row_bytes);
        // For sub-byte depths the padding bits at the end of a row are random too, and decoders
        // must ignore them.
        for (auto& b : row) b = uint8_t(random());
        if (c.type == 3 && c.depth == 8)
            for (auto& b : row) b = uint8_t(b % image.palette.size());
        // Runs of repeated pixels give the filters something to predict.
        if (y % 2 == 1) std::copy(image.rows.back().begin(), image.rows.back().end(), row.begin());
        // Every third row gets a ramp in its even bytes, giving the Sub and Paeth filters a steady
        // slope.
        if (y % 3 == 2)
            for (size_t i = 0; i < row.size(); i += 2) row[i] = uint8_t(y * 7 + i);
        image.rows.push_back(row);
    }
    return image;
}

// Makes the first pixel's value the colour key, so some pixels turn transparent.
void add_key_from_first_pixel(libpng_image& image) {
    // The key is taken from the first row's first pixel, so that pixel (and any equal to it) must
    // decode as transparent. Only grey (type 0) and RGB (type 2) images reach this function.
    const bytes& row = image.rows[0];
    image.key = true;
    if (image.type == 0) {
        uint16_t value;
        if (image.depth == 16)
            value = uint16_t(row[0] << 8 | row[1]);
        else if (image.depth == 8)
            value = row[0];
        else
            value = uint16_t(row[0] >> (8 - image.depth));
        image.key_colour.gray = value;
    } else {
        // RGB images here are 8 or 16 bits, so each sample is one or two big-endian bytes.
        const int bytes_per_sample = image.depth / 8;
        auto sample = [&](int channel) {
            const uint8_t* p = row.data() + channel * bytes_per_sample;
            return uint16_t(bytes_per_sample == 2 ? (p[0] << 8 | p[1]) : p[0]);
        };
        image.key_colour.red = sample(0);
        image.key_colour.green = sample(1);
        image.key_colour.blue = sample(2);
    }
}

void expect_same_as_libpng(const bytes& file, const std::string& label) {
    oracle_result oracle;
    // libpng must accept the file first, so a disagreement is never hidden by both decoders
    // failing. These assertions return from this helper only.
    ASSERT_TRUE(libpng_decode_rgba8(file, oracle)) << label;
    our_result ours = decode_ours(file);
    ASSERT_EQ(ours.error, 0u) << label;
    EXPECT_EQ(ours.width, oracle.width) << label;
    EXPECT_EQ(ours.height, oracle.height) << label;
    // Compared as whole vectors with EXPECT_TRUE, so a mismatch prints only the label instead of
    // dumping megabytes of pixels.
    EXPECT_TRUE(ours.rgba == oracle.rgba) << label;
}

TEST(DecodeAgainstLibpng, EveryColourTypeDepthInterlaceAndFilter) {
    // A fixed seed makes the 1080 generated images the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(1234);
    // Sizes include 1x1 and sizes narrower or shorter than an 8x8 Adam7 block, so some interlace
    // passes are empty.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {7, 5}, {13, 9}, {2, 17}, {33, 3}};
    const int filter_sets[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                               PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    int compared = 0;
    for (const colour_case& c : all_colour_cases)
        for (int interlace = 0; interlace <= 1; ++interlace)
            for (const auto& [width, height] : sizes)
                for (int filters : filter_sets) {
                    libpng_image image = random_image(c, width, height, random);
                    image.interlace = interlace;
                    image.filters = filters;
                    bytes file;
                    ASSERT_TRUE(libpng_write(image, file));
                    expect_same_as_libpng(file, "type " + std::to_string(c.type) + " depth " +
                                                    std::to_string(c.depth) + " interlace " +
                                                    std::to_string(interlace) + " " + std::to_string(width) +
                                                    "x" + std::to_string(height) + " filters " +
                                                    std::to_string(filters));
                    ++compared;
                }
    // 15 colour cases x 2 interlace modes x 6 sizes x 6 filter sets; the count shows that no
    // combination was skipped.
    EXPECT_EQ(compared, 15 * 2 * 6 * 6);
}

TEST(DecodeAgainstLibpng, ColourKeysAndPaletteTransparency) {
    std::mt19937 random(99);
    for (const colour_case& c : all_colour_cases) {
        // Types 4 and 6 carry alpha and allow no tRNS, so only grey, RGB and palette images get
        // transparency.
        if (c.type == 4 || c.type == 6) continue;
        for (int interlace = 0; interlace <= 1; ++interlace) {
            libpng_image image = random_image(c, 11, 7, random);
            image.interlace = interlace;
            if (c.type == 3) {
                // Alpha is given to every palette entry but the last, so tRNS is one entry shorter
                // than the palette, which PNG allows; the missing entry is opaque.
                for (size_t i = 0; i + 1 < image.palette.size(); ++i) image.palette_alpha.push_back(uint8_t(random()));
            } else {
                add_key_from_first_pixel(image);
            }
            bytes file;
            ASSERT_TRUE(libpng_write(image, file));
            const std::string label = "type " + std::to_string(c.type) + " depth " + std::to_string(c.depth);
            expect_same_as_libpng(file, label);
            our_result ours = decode_ours(file);
            if (c.type != 3) {
                EXPECT_EQ(ours.state.file_info.colour.key_defined, 1u) << label;
                // With the key taken from the first pixel, that pixel's alpha, byte 3 of the
                // output, must be 0.
                EXPECT_EQ(ours.rgba[3], 0) << label;  // the first pixel is the key
            }
        }
    }
}

TEST(Decode, KeepsTheFileLayoutWhenNotConverting) {
    std::mt19937 random(7);
    for (const colour_case& c : all_colour_cases) {
        libpng_image image = random_image(c, 9, 4, random);
        image.interlace = 1;
        bytes file;
        ASSERT_TRUE(libpng_write(image, file));
        lodepng::State state;
        // With conversion off, the output keeps the file's own colour type, depth and packing.
        state.decoder.convert_colour = 0;
        bytes raw;
        uint32_t width = 0, height = 0;
        ASSERT_EQ(decode_png(raw, width, height, state, file), 0u);
        // With conversion off, raw_mode must be set to the file's colour mode, so a caller can
        // read the layout back from the state.
        EXPECT_TRUE(colour_modes_equal(state.raw_mode, state.file_info.colour));
        EXPECT_EQ(state.raw_mode.colour_type, uint32_t(c.type));
        EXPECT_EQ(state.raw_mode.bit_depth, uint32_t(c.depth));
        // Interlaced input still comes out as one deinterlaced packed image whose size the codec's
        // raw_image_size gives for this mode.
        ASSERT_EQ(raw.size(), raw_image_size(9, 4, state.raw_mode));
        // The packed image converts to the same pixels a converting decode gives.
        bytes rgba(9 * 4 * 4);
        // A fresh State's raw_mode is the default conversion target, so converting the packed
        // output must give the same bytes as a converting decode.
        ASSERT_EQ(convert_pixels(rgba.data(), raw.data(), lodepng::State().raw_mode, state.raw_mode, 9, 4), 0u);
        EXPECT_EQ(rgba, decode_ours(file).rgba);
    }
}

TEST(Decode, AppendsToTheOutputAndRejectsBadRawModes) {
    std::mt19937 random(3);
    libpng_image image = random_image({2, 8}, 4, 4, random);
    bytes file;
    ASSERT_TRUE(libpng_write(image, file));
    // Output is appended: the three bytes already in `out` must stay in front of the 4x4 RGBA
    // pixels.
    bytes out = {1, 2, 3};
    uint32_t width = 0, height = 0;
    lodepng::State state;
    ASSERT_EQ(decode_png(out, width, height, state, file), 0u);
    EXPECT_EQ(out.size(), 3u + 4 * 4 * 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(state.last_error, 0u);

    // RGB 16-bit is a valid target; grey 16-bit is not (56); an invalid layout never is.
    lodepng::State rgb16;
    rgb16.raw_mode.colour_type = 2;
    rgb16.raw_mode.bit_depth = 16;
    bytes pixels;
    ASSERT_EQ(decode_png(pixels, width, height, rgb16, file), 0u);
    // RGB at 16 bits takes 6 bytes per pixel: 4 x 4 x 6 = 96.
    EXPECT_EQ(pixels.size(), 4u * 4 * 6);

    lodepng::State grey16;
    grey16.raw_mode.colour_type = 0;
    grey16.raw_mode.bit_depth = 16;
    bytes untouched = {9};
    // On error 56 the output vector is left as it was, and last_error holds the same code as the
    // return value.
    EXPECT_EQ(decode_png(untouched, width, height, grey16, file), 56u);
    EXPECT_EQ(grey16.last_error, 56u);
    EXPECT_EQ(untouched, bytes{9});

    lodepng::State invalid;
    invalid.raw_mode.colour_type = 2;
    invalid.raw_mode.bit_depth = 4;
    // Colour type 2 at depth 4 is no valid layout, and gives 37, the code an IHDR with that pair
    // gets.
    EXPECT_EQ(decode_png(untouched, width, height, invalid, file), 37u);
}

// ---------------------------------------------------------------------------
// Malformed inputs
// ---------------------------------------------------------------------------

// A valid 3x2 grey 8-bit image with unfiltered rows, built from parts that the
// cases below change one at a time.
struct png_parts {
    // By default a 3x2 grey 8-bit header; cases swap in other headers.
    bytes ihdr = ihdr_data(3, 2, 8, 0);
    std::vector<std::pair<std::string, bytes>> before_idat;
    // Two rows, each a filter byte 0 (None) followed by three grey samples.
    bytes scanlines = {0, 10, 20, 30, 0, 40, 50, 60};
    // The compressor is replaceable, so a case can inject a damaged or foreign zlib stream while
    // the rest of the file stays valid.
    std::function<bytes(const bytes&)> zlib = zlib_stored;
    std::vector<std::pair<std::string, bytes>> after_idat;
    bool iend = true;
};

bytes build(const png_parts& parts) {
    // Chunks follow in a fixed order: signature and IHDR, before_idat, exactly one IDAT built from
    // scanlines, after_idat, then IEND when iend is set.
    bytes png = png_start(parts.ihdr);
    for (const auto& [type, data] : parts.before_idat) add_chunk(png, type.c_str(), data);
    add_chunk(png, "IDAT", parts.zlib(parts.scanlines));
    for (const auto& [type, data] : parts.after_idat) add_chunk(png, type.c_str(), data);
    if (parts.iend) add_chunk(png, "IEND", {});
    return png;
}

// The file with the stored CRC of its n-th chunk (0 = IHDR) flipped.
bytes with_bad_crc(bytes png, int n) {
    // Each chunk frame is 12 bytes (length, type, CRC) plus its data, so n steps skip the first n
    // chunks.
    size_t pos = 8;
    for (int i = 0; i < n; ++i) pos += 12 + png_chunk_length(&png[pos]);
    // The CRC sits after the 8-byte length and type and the data; for n = 0 this is byte 8 + 8 +
    // 13 = 29, the byte the "IHDR CRC" case zeroes.
    png[pos + 8 + png_chunk_length(&png[pos])] ^= 0x01;
    return png;
}

bytes with_bytes(bytes data, size_t at, std::initializer_list<uint8_t> values) {
    // Overwrites bytes in a copy starting at `at`; the caller must keep at + values inside the
    // data.
    std::copy(values.begin(), values.end(), data.begin() + at);
    return data;
}

TEST(DecodeMalformed, EachInputGivesItsCode) {
    const bytes valid = build({});
    // 8 bytes of signature plus the IHDR frame of 12 + 13 bytes.
    const size_t idat_at = 33;  // first chunk after IHDR

    auto parts_with = [](std::function<void(png_parts&)> change) {
        png_parts parts;
        change(parts);
        return build(parts);
    };
    // The zlib edits change a valid stored stream. Header pairs are chosen so that 256 x CMF + FLG
    // stays a multiple of 31 where only one field should be wrong: 0x77 0x09 (30473 = 31 x 983)
    // changes only the method, 0x88 0x1C only the window size, 0x78 0x20 only sets the dictionary
    // bit, while 0x78 0x02 breaks only the check. z[2] = 0x07 sets BTYPE 11, a block type deflate
    // does not define.
    auto zlib_edit = [](std::function<void(bytes&)> change) {
        return [change](const bytes& data) {
            bytes z = zlib_stored(data);
            change(z);
            return z;
        };
    };
    auto palette_image = [](png_parts& p) {
        p.ihdr = ihdr_data(3, 2, 8, 3);
        // Indices 0 and 1 only, so a two-entry PLTE of 6 bytes covers every pixel.
        p.scanlines = {0, 0, 1, 0, 0, 1, 1, 0};  // 2 rows of 3 indices
    };

    struct Case {
        std::string name;
        bytes file;
        uint32_t code;
    };
    // Offsets follow the fixed layout of `valid`: 8 is the IHDR length, 12 its type, 29 its CRC,
    // 33 the IDAT length, and size - 16 the IDAT CRC, because the empty IEND frame takes the last
    // 12 bytes. "stream cut off" drops the 4-byte Adler-32 and the last 3 data bytes, so inflate
    // itself fails.
    std::vector<Case> cases = {
        {"valid", valid, 0},
        {"empty input", {}, 48},
        {"32 bytes", bytes(valid.begin(), valid.begin() + 32), 27},
        {"signature", with_bytes(valid, 0, {137, 81}), 28},
        {"IHDR length not 13", with_bytes(valid, 8, {0, 0, 0, 12}), 94},
        {"first chunk not IHDR", with_bytes(valid, 12, {'I', 'H', 'D', 'X'}), 29},
        {"width 0", parts_with([](png_parts& p) { p.ihdr = ihdr_data(0, 2, 8, 0); }), 93},
        {"height 0", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 0, 8, 0); }), 93},
        {"IHDR CRC", with_bytes(valid, 29, {0, 0, 0, 0}), 57},
        {"compression method", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 8, 0, 0, 1); }), 32},
        {"filter method", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 8, 0, 0, 0, 1); }), 33},
        {"interlace method", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 8, 0, 2); }), 34},
        {"colour type 5", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 8, 5); }), 31},
        {"colour type 7", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 8, 7); }), 31},
        {"palette depth 16", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 16, 3); }), 37},
        {"RGB depth 4", parts_with([](png_parts& p) { p.ihdr = ihdr_data(3, 2, 4, 2); }), 37},
        {"zero size wins over a bad CRC", with_bytes(parts_with([](png_parts& p) { p.ihdr = ihdr_data(0, 2, 8, 0); }), 29, {0}), 93},
        {"too many pixels, header only", png_start(ihdr_data(16385, 16385, 8, 6)), 92},
        {"width x height beyond 32 bits", png_start(ihdr_data(0x10000, 0x10000, 1, 0)), 92},
        {"header only", png_start(ihdr_data(3, 2, 8, 0)), 30},
        {"no IEND", parts_with([](png_parts& p) { p.iend = false; }), 30},
        {"chunk frame cut short", bytes(valid.begin(), valid.begin() + idat_at + 11), 30},
        {"chunk length above 2^31-1", with_bytes(valid, idat_at, {0x80, 0, 0, 0}), 63},
        {"chunk data past the end", with_bytes(valid, idat_at, {0, 0, 0x10, 0}), 64},
        {"unknown critical chunk", parts_with([](png_parts& p) { p.before_idat = {{"ABCD", {1}}}; }), 69},
        {"PLTE over 770 bytes",
         parts_with([&](png_parts& p) { palette_image(p); p.before_idat = {{"PLTE", bytes(771, 0)}}; }), 38},
        {"tRNS before PLTE",
         parts_with([&](png_parts& p) { palette_image(p); p.before_idat = {{"tRNS", {0}}, {"PLTE", bytes(6, 0)}}; }), 38},
        {"tRNS longer than the palette",
         parts_with([&](png_parts& p) { palette_image(p); p.before_idat = {{"PLTE", bytes(6, 0)}, {"tRNS", {0, 0, 0}}}; }), 38},
        {"palette image without PLTE", parts_with([&](png_parts& p) { palette_image(p); }), 38},
        {"palette image with only a late PLTE",
         parts_with([&](png_parts& p) { palette_image(p); p.after_idat = {{"PLTE", bytes(6, 0)}}; }), 38},
        {"PLTE of two bytes", parts_with([&](png_parts& p) { palette_image(p); p.before_idat = {{"PLTE", {1, 2}}}; }), 38},
        {"palette decodes",
         parts_with([&](png_parts& p) { palette_image(p); p.before_idat = {{"PLTE", bytes(6, 0)}, {"tRNS", {0, 0}}}; }), 0},
        {"tRNS in RGBA", parts_with([](png_parts& p) {
             // RGBA already has alpha, so any tRNS in it is refused with 42.
             p.ihdr = ihdr_data(1, 1, 8, 6);
             p.scanlines = {0, 1, 2, 3, 4};
             p.before_idat = {{"tRNS", {0, 0, 0, 0, 0, 0}}};
         }), 42},
        {"tRNS in grey-alpha", parts_with([](png_parts& p) {
             // Grey with alpha likewise allows no tRNS.
             p.ihdr = ihdr_data(1, 1, 8, 4);
             p.scanlines = {0, 1, 2};
             p.before_idat = {{"tRNS", {0, 0}}};
         }), 42},
        {"grey tRNS of 4 bytes is ignored", parts_with([](png_parts& p) { p.before_idat = {{"tRNS", {0, 10, 0, 10}}}; }), 0},
        // libpng keeps the entries a 2-bit index reaches and ignores a tRNS
        // longer than those.
        {"tRNS of 5 entries for a 2-bit palette of 5", parts_with([](png_parts& p) {
             // 2-bit palette of 5 entries. 0x1B is 00 01 10 11, giving pixels 0, 1, 2 with 11 as
             // padding; 0x24 is 00 10 01 00, giving 0, 2, 1. A 2-bit index reaches 4 entries, so a
             // 5-byte tRNS is refused and a 4-byte one is not.
             p.ihdr = ihdr_data(3, 2, 2, 3);
             p.scanlines = {0, 0x1B, 0, 0x24};
             p.before_idat = {{"PLTE", bytes(15, 7)}, {"tRNS", bytes(5, 0)}};
         }), 38},
        {"tRNS of 4 entries for a 2-bit palette of 5", parts_with([](png_parts& p) {
             p.ihdr = ihdr_data(3, 2, 2, 3);
             p.scanlines = {0, 0x1B, 0, 0x24};
             p.before_idat = {{"PLTE", bytes(15, 7)}, {"tRNS", bytes(4, 0)}};
         }), 0},
        {"IDAT CRC", with_bytes(valid, valid.size() - 16, {0, 0, 0, 0}), 57},
        {"zlib data of 1 byte", parts_with([](png_parts& p) { p.zlib = [](const bytes&) { return bytes{0x78}; }; }), 53},
        {"no IDAT at all", [] {
             // Signature, IHDR and IEND with no image data give 53, the same code as a one-byte
             // zlib stream.
             bytes png = png_start(ihdr_data(3, 2, 8, 0));
             add_chunk(png, "IEND", {});
             return png;
         }(), 53},
        {"zlib check value", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z[1] = 0x02; }); }), 24},
        {"zlib method 7", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z[0] = 0x77; z[1] = 0x09; }); }), 25},
        {"zlib window 8", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z[0] = 0x88; z[1] = 0x1C; }); }), 25},
        {"zlib dictionary", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z[1] = 0x20; }); }), 26},
        {"Adler-32", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z.back() ^= 1; }); }), 58},
        {"inflated one byte short", parts_with([](png_parts& p) { p.scanlines.pop_back(); }), 91},
        {"inflated one byte long", parts_with([](png_parts& p) { p.scanlines.push_back(0); }), 91},
        {"stream cut off", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z.erase(z.end() - 7, z.end()); }); }), 95},
        {"invalid deflate block type", parts_with([&](png_parts& p) { p.zlib = zlib_edit([](bytes& z) { z[2] = 0x07; }); }), 95},
        {"filter type 5", parts_with([](png_parts& p) { p.scanlines[4] = 5; }), 36},
    };

    // Every chunk's CRC counts, also after a skipped ancillary chunk and for
    // the skipped chunk itself. Chunks: IHDR, gAMA, PLTE, tRNS, IDAT, tEXt, IEND.
    {
        png_parts parts;
        palette_image(parts);
        // gAMA, tRNS and tEXt are ancillary; even so, a bad CRC in them must refuse the file, as
        // must one in a chunk that follows them.
        parts.before_idat = {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"PLTE", bytes(6, 0)}, {"tRNS", {0, 0}}};
        parts.after_idat = {{"tEXt", {'a', 0, 'b'}}};
        const bytes file = build(parts);
        cases.push_back({"all CRCs right", file, 0});
        const char* names[] = {"IHDR", "gAMA", "PLTE", "tRNS", "IDAT", "tEXt", "IEND"};
        for (int n = 0; n < 7; ++n)
            cases.push_back({std::string("CRC of ") + names[n], with_bad_crc(file, n), 57});
    }
    // Bytes after IEND are ignored.
    {
        bytes file = valid;
        // Three bytes after IEND change nothing: decoding stops at IEND.
        file.insert(file.end(), {1, 2, 3});
        cases.push_back({"bytes after IEND", file, 0});
    }

    for (const Case& c : cases) {
        lodepng::State state;
        // Output and sizes are preset to sentinels, so a failing decode can be seen to leave them
        // untouched.
        bytes out = {42};
        uint32_t width = 7, height = 7;
        const uint32_t code = decode_png(out, width, height, state, c.file);
        EXPECT_EQ(code, c.code) << c.name;
        // last_error in the state must mirror the returned code for every case, successes
        // included.
        EXPECT_EQ(state.last_error, c.code) << c.name;
        if (code) {
            EXPECT_EQ(out, bytes{42}) << c.name;
            EXPECT_EQ(width, 7u) << c.name;
        }
    }
}

TEST(DecodeMalformed, InspectChecksTheHeaderOnly) {
    lodepng::State state;
    uint32_t width = 0, height = 0;
    // Header of a 5x6, 4-bit, palette, interlaced image with no IDAT; inspect_png reads only IHDR,
    // so it succeeds where decode_png would give 30.
    const bytes header = png_start(ihdr_data(5, 6, 4, 3, 1));
    EXPECT_EQ(inspect_png(width, height, state, header.data(), header.size()), 0u);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 6u);
    EXPECT_EQ(state.file_info.colour.colour_type, 3u);
    EXPECT_EQ(state.file_info.colour.bit_depth, 4u);
    EXPECT_EQ(state.file_info.interlace_method, 1u);
    // A null pointer with length 0 gives 48, the same code as an empty input to decode_png.
    EXPECT_EQ(inspect_png(width, height, state, nullptr, 0), 48u);
    // A missing file loads as an empty vector, and decoding that gives 48 instead of a separate
    // file error.
    EXPECT_EQ(load_file_bytes("/nonexistent/velto/file.png").size(), 0u);
    bytes out;
    EXPECT_EQ(decode_png(out, width, height, state, load_file_bytes("/nonexistent/velto/file.png")), 48u);
}

// An index past the palette has no colour: refused at every depth, interlaced
// or not, converted or not; the largest index that fits decodes.
TEST(DecodeMalformed, PaletteIndexBeyondThePalette) {
    struct row {
        const char* name;
        uint8_t depth, interlace;
        uint32_t width;
        bytes palette;  // PLTE data
        bytes scanlines;
        uint32_t code;
    } rows[] = {
        {"8-bit, index 2 of 2 entries", 8, 0, 3, bytes(6, 9), {0, 0, 1, 2}, 38},
        {"8-bit, index 1 of 2 entries", 8, 0, 3, bytes(6, 9), {0, 0, 1, 1}, 0},
        {"8-bit, index 255 of 255 entries", 8, 0, 1, bytes(765, 9), {0, 255}, 38},
        {"8-bit, 256 entries", 8, 0, 1, bytes(768, 9), {0, 255}, 0},
        {"1-bit, index 1 of 1 entry", 1, 0, 2, bytes(3, 7), {0, 0x40}, 38},
        {"1-bit, index 1 in the fill bits only", 1, 0, 2, bytes(3, 7), {0, 0x3F}, 0},
        {"2-bit, index 3 of 3 entries", 2, 0, 4, bytes(9, 7), {0, 0x1B}, 38},
        {"4-bit, index 15 of 15 entries", 4, 0, 2, bytes(45, 7), {0, 0x0F}, 38},
        {"4-bit, index 14 of 15 entries", 4, 0, 2, bytes(45, 7), {0, 0xE0}, 0},
        // 2x2 Adam7: passes 1, 6 and 7; the last pixel (pass 7) holds index 2.
        {"interlaced, last pixel", 8, 1, 2, bytes(6, 9), {0, 0, 0, 1, 0, 0, 2}, 38},
        {"interlaced, all fit", 8, 1, 2, bytes(6, 9), {0, 0, 0, 1, 0, 0, 1}, 0},
    };
    // Packed cases: 765 bytes are 255 entries, so index 255 is out of range. At 1 bit, 0x40 puts
    // index 1 in the second pixel, while in 0x3F the ones are only padding past two pixels. At 2
    // bits 0x1B gives indices 0, 1, 2, 3; at 4 bits 0x0F gives 0 and 15, and 0xE0 gives 14 and 0.
    for (const row& r : rows) {
        png_parts parts;
        // Interlaced rows use a 2x2 image so that several Adam7 passes hold pixels; the other rows
        // are a single scanline.
        const uint32_t height = r.interlace ? 2 : 1;
        parts.ihdr = ihdr_data(r.width, height, r.depth, 3, r.interlace);
        parts.before_idat = {{"PLTE", r.palette}};
        parts.scanlines = r.scanlines;
        const bytes file = build(parts);
        EXPECT_EQ(decode_ours(file).error, r.code) << r.name;
        lodepng::State raw_state;
        raw_state.decoder.convert_colour = 0;
        bytes raw;
        uint32_t width = 0, h = 0;
        // The same file is checked with conversion off, so the range check does not depend on
        // converting to RGBA.
        EXPECT_EQ(decode_png(raw, width, h, raw_state, file), r.code) << r.name << ", not converted";
    }
}

// PLTE and tRNS after the image data are out of place: ignored, whatever they
// say, unless one came before (then the chunk list is damaged, see below).
TEST(DecodeMalformed, LatePaletteAndTransparencyAreIgnored) {
    png_parts palette;
    palette.ihdr = ihdr_data(2, 1, 8, 3);
    palette.scanlines = {0, 0, 1};
    // Index 0 is colour 1, 2, 3 and index 1 is colour 4, 5, 6.
    palette.before_idat = {{"PLTE", {1, 2, 3, 4, 5, 6}}};
    palette.after_idat = {{"tRNS", {0, 0}}};
    our_result ours = decode_ours(build(palette));
    ASSERT_EQ(ours.error, 0u);
    // The late tRNS would make index 0 and index 1 transparent; both pixels stay at alpha 255.
    EXPECT_EQ(ours.rgba, (bytes{1, 2, 3, 255, 4, 5, 6, 255}));

    png_parts grey;  // the first pixel's value as a late key
    // Key 10 equals the first pixel of the default image, so only the key's lateness keeps that
    // pixel opaque.
    grey.after_idat = {{"tRNS", {0, 10}}};
    ours = decode_ours(build(grey));
    ASSERT_EQ(ours.error, 0u);
    EXPECT_EQ(ours.state.file_info.colour.key_defined, 0u);
    EXPECT_EQ(ours.rgba[3], 255);

    png_parts rgb;
    rgb.ihdr = ihdr_data(1, 1, 8, 2);
    rgb.scanlines = {0, 1, 2, 3};
    // The tRNS names exactly the one pixel's colour, and a PLTE follows it; since both stand after
    // the image data, neither has any effect.
    rgb.after_idat = {{"tRNS", {0, 1, 0, 2, 0, 3}}, {"PLTE", {9, 9, 9}}};
    ours = decode_ours(build(rgb));
    ASSERT_EQ(ours.error, 0u);
    EXPECT_EQ(ours.rgba, (bytes{1, 2, 3, 255}));
}

// A chunk list that libpng refuses, or reads by ignoring a chunk (a second
// one of a kind that may appear once, or one that stands after a chunk it
// must precede), is refused: the pipeline would keep such a chunk or read it
// as the one in effect. Lists that only look odd decode as libpng decodes them.
TEST(DecodeChunkList, RefusedUnlessReadAsLibpngReadsIt) {
    using chunks = std::vector<std::pair<std::string, bytes>>;
    const bytes gama = {0, 0, 0xB1, 0x8F};
    const bytes srgb = {0};
    // After the name "p", its null and compression method 0, the bytes 78 01 start a zlib stream;
    // 03 00 is a final fixed-Huffman block with only the end code, and 0 0 0 1 is the Adler-32 of
    // no bytes.
    const bytes iccp = {'p', 0, 0, 0x78, 0x01, 0x03, 0, 0, 0, 0, 1};  // a name and an empty profile
    const bytes palette = {200, 0, 0, 0, 200, 0};
    const bytes time = {7, 0xE8, 1, 2, 3, 4, 5};
    const bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    const bytes text = {'a', 0, 'b'};
    const bytes splt = {'p', 0, 8, 1, 2, 3, 4, 0, 1};
    const bytes phys = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    // The 3x2 grey image's zlib stream (pixels 10 .. 60), to cut into IDAT chunks.
    const bytes grey_stream = zlib_stored(png_parts().scanlines);
    // The first 9 bytes are the 2-byte zlib header, the block byte, LEN and NLEN, and the first 2
    // data bytes, so the split falls inside the stored data.
    const bytes stream_head(grey_stream.begin(), grey_stream.begin() + 9);
    const bytes stream_tail(grey_stream.begin() + 9, grey_stream.end());

    struct row {
        const char* name;
        uint8_t colour_type;  // 0 grey, 2 RGB, 3 palette; the 3x2 image in that type
        chunks before_idat;
        chunks after_idat;
        uint32_t code;
    };
    // 69 is the code for a refused chunk list and 38 for a bad palette. Rows with code 0 must also
    // decode byte-identically to libpng.
    const row rows[] = {
        // libpng keeps the first tRNS; the last one shows other pixels.
        {"grey, key 200 then key 10", 0, {{"tRNS", {0, 200}}, {"tRNS", {0, 10}}}, {}, 69},
        {"palette, alpha 0 then 255", 3, {{"PLTE", palette}, {"tRNS", {0}}, {"tRNS", {255}}}, {}, 69},
        {"RGB, two keys", 2, {{"tRNS", {0, 1, 0, 2, 0, 3}}, {"tRNS", {0, 9, 0, 9, 0, 9}}}, {}, 69},
        {"second tRNS after the image data", 0, {{"tRNS", {0, 200}}}, {{"tRNS", {0, 10}}}, 69},
        // libpng refuses a second PLTE wherever it stands.
        {"second PLTE", 3, {{"PLTE", palette}, {"PLTE", {1, 1, 1, 2, 2, 2}}}, {}, 69},
        {"second PLTE after the image data", 3, {{"PLTE", palette}}, {{"PLTE", {1, 1, 1, 2, 2, 2}}}, 69},
        {"second PLTE in an RGB image", 2, {{"PLTE", palette}, {"PLTE", palette}}, {}, 69},
        // libpng drops the RGB key when the suggested palette comes after it.
        {"RGB key before a PLTE", 2, {{"tRNS", {0, 1, 0, 2, 0, 3}}, {"PLTE", palette}}, {}, 69},
        {"chunk type with a digit", 0, {{"ab1d", {1}}}, {}, 69},
        {"chunk type with a space", 0, {{"ab d", {1}}}, {}, 69},
        {"chunk type not letters after the image data", 0, {}, {{"ab1d", {1}}}, 69},
        {"image data split by a tEXt", 0, {}, {{"tEXt", text}, {"IDAT", stream_tail}}, 69},
        {"two gAMA", 0, {{"gAMA", gama}, {"gAMA", gama}}, {}, 69},
        {"two iCCP", 0, {{"iCCP", iccp}, {"iCCP", iccp}}, {}, 69},
        {"sRGB then iCCP", 0, {{"sRGB", srgb}, {"iCCP", iccp}}, {}, 69},
        {"two tIME", 0, {{"tIME", time}}, {{"tIME", time}}, 69},
        {"two eXIf", 0, {{"eXIf", exif}, {"eXIf", exif}}, {}, 69},
        {"two pHYs", 0, {{"pHYs", phys}, {"pHYs", phys}}, {}, 69},
        {"iCCP after PLTE", 3, {{"PLTE", palette}, {"iCCP", iccp}}, {}, 69},
        {"gAMA after PLTE in an RGB image", 2, {{"PLTE", palette}, {"gAMA", gama}}, {}, 69},
        {"iCCP after the image data", 0, {}, {{"iCCP", iccp}}, 69},
        {"pHYs after the image data", 0, {}, {{"pHYs", phys}}, 69},
        {"bKGD before PLTE", 3, {{"bKGD", {0}}, {"PLTE", palette}}, {}, 69},
        {"hIST without PLTE", 2, {{"hIST", {0, 1}}}, {}, 69},
        // libpng refuses an empty palette and one of partial entries in any
        // image; a palette image is refused for a bad palette with 38.
        {"PLTE of 7 bytes", 3, {{"PLTE", {1, 2, 3, 4, 5, 6, 7}}}, {}, 38},
        {"PLTE of 4 bytes in an RGB image", 2, {{"PLTE", {1, 2, 3, 4}}}, {}, 38},
        {"empty PLTE in an RGB image", 2, {{"PLTE", {}}}, {}, 38},
        {"PLTE of 769 bytes", 3, {{"PLTE", bytes(769, 5)}}, {}, 38},
        // Read as libpng reads them.
        {"image data in two IDAT chunks", 0, {}, {{"IDAT", stream_tail}}, 0},
        {"PLTE of 256 entries", 3, {{"PLTE", bytes(768, 5)}}, {}, 0},
        {"PLTE in a grey image", 0, {{"PLTE", palette}, {"tRNS", {0, 20}}}, {}, 0},
        {"metadata in its places", 3,
         {{"iCCP", iccp}, {"gAMA", gama}, {"PLTE", palette}, {"tRNS", {0}}, {"bKGD", {1}}, {"hIST", {0, 1, 0, 2}},
          {"pHYs", phys}, {"sPLT", splt}, {"sPLT", splt}},
         {{"tIME", time}, {"eXIf", exif}, {"tEXt", text}, {"tEXt", text}},
         0},
        {"sRGB alone", 2, {{"sRGB", srgb}}, {}, 0},
        {"iCCP then sRGB", 2, {{"iCCP", iccp}, {"sRGB", srgb}}, {}, 0},  // libpng reads both
    };
    for (const row& r : rows) {
        png_parts parts;
        if (r.colour_type == 2) {
            parts.ihdr = ihdr_data(3, 2, 8, 2);
            // Two RGB rows, each a filter byte and three pixels of three bytes.
            parts.scanlines = {0, 10, 20, 30, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 1, 2, 3, 4, 5, 6};
        } else if (r.colour_type == 3) {
            parts.ihdr = ihdr_data(3, 2, 8, 3);
            // Palette indices 0 and 1, both covered by the two-entry `palette`.
            parts.scanlines = {0, 0, 1, 0, 0, 1, 1, 0};
        }
        parts.before_idat = r.before_idat;
        parts.after_idat = r.after_idat;
        // A second IDAT holds the rest of the one stream.
        for (const auto& [type, data] : r.after_idat)
            if (type == "IDAT") parts.zlib = [&stream_head](const bytes&) { return stream_head; };
        const bytes file = build(parts);
        our_result ours = decode_ours(file);
        EXPECT_EQ(ours.error, r.code) << r.name;
        // An accepted list must also give libpng's pixels, not merely decode.
        if (r.code == 0) expect_same_as_libpng(file, r.name);
    }
}

// A deflate distance may not reach back beyond the window the stream's header
// declares: libpng refuses such a stream, which would decode only where the
// reader keeps more of the output than the window.
TEST(DecodeMalformed, DistanceBeyondTheDeclaredWindow) {
    // 8 rows of 65 bytes (filter byte and 64 grey pixels), then the same 8
    // rows again: the repeat lies 520 bytes back.
    std::mt19937 random(5);
    png_parts parts;
    // 64x16 grey: each row is 65 bytes, so the 8 random rows take 520 bytes and their copy lies
    // 520 bytes back.
    parts.ihdr = ihdr_data(64, 16, 8, 0);
    parts.scanlines.clear();
    for (int row = 0; row < 8; ++row) {
        parts.scanlines.push_back(0);
        for (int x = 0; x < 64; ++x) parts.scanlines.push_back(uint8_t(random()));
    }
    parts.scanlines.insert(parts.scanlines.end(), parts.scanlines.begin(), parts.scanlines.end());
    // A window of 2^9 = 512 bytes is shorter than 520 and must be refused with 95; 2^10 and 2^15
    // hold the distance and decode.
    for (const auto& [declared_bits, code] : {std::pair{9, 95u}, {10, 0u}, {15, 0u}}) {
        const int bits = declared_bits;
        parts.zlib = [bits](const bytes& data) {
            // compress2 at level 9 finds the 520-byte repeat. Only the two header bytes are
            // rewritten afterwards, since the deflate data does not depend on them.
            uLongf size = compressBound(uLong(data.size()));
            bytes z(size);
            EXPECT_EQ(compress2(z.data(), &size, data.data(), uLong(data.size()), 9), Z_OK);
            z.resize(size);
            // CMF keeps method 8 and stores bits - 8 in its high nibble; for 9 bits this is 0x18.
            z[0] = uint8_t((bits - 8) << 4 | 8);
            // FLG is chosen so that 256 x CMF + FLG is divisible by 31, with no dictionary and
            // level 0. For CMF 0x18: 6144 mod 31 = 6, so FLG = 25.
            z[1] = uint8_t((31 - z[0] * 256 % 31) % 31);
            return z;
        };
        const bytes file = build(parts);
        EXPECT_EQ(decode_ours(file).error, code) << "window of 2^" << bits;
        if (code == 0) expect_same_as_libpng(file, "window of 2^" + std::to_string(bits));
    }
}

// The Adler-32 follows the final deflate block at once and ends the image
// data; bytes after it are refused, also when they end with the checksum.
TEST(DecodeMalformed, NothingFollowsTheChecksum) {
    const png_parts valid;
    const bytes stream = zlib_stored(valid.scanlines);
    // The last four bytes of the stream are its Adler-32.
    const bytes checksum(stream.end() - 4, stream.end());
    auto with_stream = [](bytes z) {
        png_parts parts;
        // The stream is fixed regardless of the scanlines build passes in.
        parts.zlib = [z](const bytes&) { return z; };
        return build(parts);
    };
    auto joined = [](bytes a, const bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct row {
        const char* name;
        bytes file;
        uint32_t code;
    } rows[] = {
        {"the stream alone", with_stream(stream), 0},
        {"four stray bytes that repeat the checksum", with_stream(joined(stream, checksum)), 58},
        {"a second copy of the stream", with_stream(joined(stream, stream)), 58},
        {"four random stray bytes", with_stream(joined(stream, {0x12, 0x34, 0x56, 0x78})), 58},
        {"one stray byte", with_stream(joined(stream, {0})), 58},
        {"checksum missing", with_stream(bytes(stream.begin(), stream.end() - 4)), 58},
        {"checksum cut to two bytes", with_stream(bytes(stream.begin(), stream.end() - 2)), 58},
        // The checksum split over two IDAT chunks is read as one.
        {"checksum across two IDAT chunks", [&] {
             png_parts parts;
             // The first IDAT ends two bytes into the checksum, and the second IDAT carries the
             // other two.
             parts.zlib = [&](const bytes&) { return bytes(stream.begin(), stream.end() - 2); };
             parts.after_idat = {{"IDAT", bytes(stream.end() - 2, stream.end())}};
             return build(parts);
         }(), 0},
        {"stray bytes in an IDAT chunk of their own", [&] {
             png_parts parts;
             parts.zlib = [&](const bytes&) { return stream; };
             // The full stream is already complete in the first IDAT, so these four bytes are
             // extra data even in their own chunk.
             parts.after_idat = {{"IDAT", checksum}};
             return build(parts);
         }(), 58},
    };
    for (const row& r : rows) EXPECT_EQ(decode_ours(r.file).error, r.code) << r.name;

    // A frame's data (fdAT) is read by the same rule.
    lodepng::State state;
    uint32_t width = 0, height = 0;
    bytes pixels;
    // The full decode fills the state with the file's colour mode, which decode_png_image_data
    // below uses for a 3x2 frame.
    ASSERT_EQ(decode_png(pixels, width, height, state, with_stream(stream)), 0u);
    for (const bytes& data : {stream, joined(stream, checksum)}) {
        bytes frame;
        // The bare stream must decode; the stream with the repeated checksum after it must give
        // 58.
        const uint32_t expected = data.size() == stream.size() ? 0 : 58;
        EXPECT_EQ(decode_png_image_data(frame, 3, 2, state, data.data(), data.size()), expected);
    }
}

// Each hostile header or chunk length, cut at every length, never reads past the input.
TEST(DecodeMalformed, EveryTruncationOfAValidFileFailsCleanly) {
    std::mt19937 random(11);
    // A 9x7 4-bit palette image, interlaced and with three alphas, so cuts fall inside PLTE, tRNS,
    // IDAT and IEND.
    libpng_image image = random_image({3, 4}, 9, 7, random);
    image.interlace = 1;
    image.palette_alpha = {1, 2, 3};
    bytes file;
    ASSERT_TRUE(libpng_write(image, file));
    // Every prefix shorter than the file must fail, including cuts inside IEND, since a missing
    // IEND is refused as well.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        // An exact-size heap copy so that a sanitizer sees any overread.
        const bytes part(file.begin(), file.begin() + cut);
        our_result ours = decode_ours(part);
        EXPECT_NE(ours.error, 0u) << cut;
    }
}

// ---------------------------------------------------------------------------
// Resource bounds
// ---------------------------------------------------------------------------

TEST(DecodeBounds, InflateStopsAtTheExpectedSize) {
    // 1x1 grey image whose data inflates to 256 MiB: refused with 91 as soon as
    // the output outgrows 2 bytes, without inflating the rest.
    const bytes bomb = zlib_zeros(uint64_t(256) << 20);
    // Each 258 zeros cost 13 bits, so 256 MiB of output needs about 1.7 MB of stream.
    EXPECT_LT(bomb.size(), 2000000u);
    png_parts parts;
    // A 1x1 grey image needs exactly 2 inflated bytes: the filter byte and one sample.
    parts.ihdr = ihdr_data(1, 1, 8, 0);
    parts.zlib = [&bomb](const bytes&) { return bomb; };
    // Measured in processor time, which other programs on a busy machine do
    // not add to.
    const std::clock_t start = std::clock();
    our_result ours = decode_ours(build(parts));
    EXPECT_EQ(ours.error, 91u);
    // Inflating the full 256 MiB would take far longer than the limit, so the bound shows that
    // inflate stops early.
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 2.0);

    // The same stream for an image that needs exactly that much decodes.
    const uint64_t row = 1 + 1024 * 4;
    const bytes exact = zlib_zeros(row * 1024);
    png_parts big;
    big.ihdr = ihdr_data(1024, 1024, 8, 6);
    big.zlib = [&exact](const bytes&) { return exact; };
    ours = decode_ours(build(big));
    ASSERT_EQ(ours.error, 0u);
    EXPECT_EQ(ours.rgba.size(), 1024u * 1024 * 4);
    // Zero filter bytes mean None and zero samples stay zero, so every byte, alpha included, must
    // be 0.
    EXPECT_EQ(*std::max_element(ours.rgba.begin(), ours.rgba.end()), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// The address-space cap test below does not work under AddressSanitizer, so this macro lets that
// test skip itself.
#define VELTO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_UNDER_ASAN 1
#endif
#endif

#ifndef VELTO_UNDER_ASAN
// Runs `body` in a child process whose address space is capped at `cap_mb`
// more than it uses now; returns the child's exit status.
int run_with_memory_cap(size_t cap_mb, const std::function<int()>& body) {
    // The cap is set in a forked child, so an allocation failure or crash cannot end the test
    // runner itself.
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        size_t in_use = 0;
        // The first field of /proc/self/statm is the total virtual size in pages; it stays 0 if
        // unreadable, and the cap is then just cap_mb.
        if (FILE* status = std::fopen("/proc/self/statm", "r")) {
            unsigned long pages = 0;
            if (std::fscanf(status, "%lu", &pages) == 1) in_use = size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
            std::fclose(status);
        }
        // The cap is measured from the current size, so the child's existing mappings do not eat
        // into the room allowed for decoding.
        limit.rlim_cur = in_use + (cap_mb << 20);
        setrlimit(RLIMIT_AS, &limit);
        // _exit skips the runner's exit handlers and teardown in the child; the decoder's code
        // becomes the exit status.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal maps to 1000 plus the signal number, a value no exit status can take, so
    // it never passes for a codec error.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}
#endif

TEST(DecodeBounds, OutOfMemoryIsACodecErrorNotAnExit) {
#ifdef VELTO_UNDER_ASAN
    GTEST_SKIP() << "address-space caps do not work under AddressSanitizer";
#else
    // 4096 x 4096 RGBA: 64 MiB of image data from a stream of 400 KiB.
    const uint64_t row = 1 + 4096 * 4;
    // 16,385 bytes per row for 4096 rows is about 67 million zeros, encoded in roughly 420 KB.
    const bytes stream = zlib_zeros(row * 4096);
    png_parts parts;
    parts.ihdr = ihdr_data(4096, 4096, 8, 6);
    parts.zlib = [&stream](const bytes&) { return stream; };
    const bytes file = build(parts);
    const int status = run_with_memory_cap(48, [&file] {
        our_result ours = decode_ours(file);
        return int(ours.error);
    });
    // The 64 MiB image cannot fit under a 48 MiB cap, so the decoder must return 83 rather than
    // abort; codes below 256 survive as exit statuses.
    EXPECT_EQ(status, 83);
    // With room enough it decodes.
    EXPECT_EQ(run_with_memory_cap(512, [&file] { return int(decode_ours(file).error); }), 0);
#endif
}

// ---------------------------------------------------------------------------
// The corpus
// ---------------------------------------------------------------------------

// Files whose outcome differs from libpng's by design; all others must decode
// byte-identically to libpng's RGBA 8-bit or fail in both decoders.
enum class corpus_check {
    // Only the returned code is compared; libpng's pixels are not.
    code_only,  // only our code is checked
    // libpng's output has every alpha forced to 255 before it is compared.
    opaque,     // ours equals libpng's decode with every alpha 255
};
// The expected code, how pixels are checked, and the reason printed with any failure.
struct corpus_expectation {
    uint32_t code;
    corpus_check check;
    const char* reason;
};
// Keys are paths relative to the corpus's png folder, using the same separators as
// std::filesystem::relative produces.
const std::map<std::string, corpus_expectation> corpus_differences = {
    {"broken/image-png/multiple-iccp.png",
     {69, corpus_check::code_only, "a second colour profile is refused (libpng ignores it)"}},
    {"broken/pillow/extra-idat-after-image-end.png",
     {58, corpus_check::code_only, "bytes after the zlib stream are refused (libpng skips them)"}},
    {"broken/image-png/cicp-pq-bad-crc-clli-mdcv.png",
     {57, corpus_check::code_only, "a damaged ancillary chunk is refused (libpng drops the chunk)"}},
    {"broken/image-png/iccp-crc-error.png",
     {57, corpus_check::code_only, "a damaged ancillary chunk is refused (libpng drops the chunk)"}},
    {"broken/pillow/iccp-unknown-compression-method.png",
     {57, corpus_check::code_only, "a damaged ancillary chunk is refused (libpng drops the chunk)"}},
    {"broken/image-png/invalid-palette-index.png",
     {38, corpus_check::code_only, "an index past the palette is refused (libpng shows it black)"}},
    {"misc/padded-idat-grey.png",
     {58, corpus_check::code_only, "bytes after the zlib stream are refused (libpng warns and skips them)"}},
    {"palette/1bit-trns.png",
     {0, corpus_check::opaque, "a grey key of 255 in a 1-bit image matches no sample (libpng masks it to 1)"}},
};

TEST(DecodeCorpus, MatchesLibpngOrTheDocumentedDifference) {
    // The corpus is found through an environment variable; without it, or without its png folder,
    // the test is skipped rather than failed.
    const char* corpus = std::getenv("VELTO_CORPUS");
    if (!corpus || !std::filesystem::is_directory(std::string(corpus) + "/png"))
        GTEST_SKIP() << "the shared corpus is not there (VELTO_CORPUS)";
    const std::filesystem::path root = std::filesystem::path(corpus) / "png";
    int files = 0;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".png") paths.push_back(entry.path());
    // Sorted so files are checked and reported in the same order on every run, whatever order the
    // filesystem lists them in.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = std::filesystem::relative(path, root).string();
        const bytes file = load_file_bytes(path.string());
        our_result ours = decode_ours(file);
        ++files;
        const auto difference = corpus_differences.find(name);
        if (difference != corpus_differences.end()) {
            const corpus_expectation& expected = difference->second;
            EXPECT_EQ(ours.error, expected.code) << name << ": " << expected.reason;
            // Code-only differences stop here; the opaque case goes on to compare pixels.
            if (expected.check == corpus_check::code_only) continue;
            oracle_result oracle;
            ASSERT_TRUE(libpng_decode_rgba8(file, oracle)) << name;
            if (expected.check == corpus_check::opaque)
                for (size_t i = 3; i < oracle.rgba.size(); i += 4) oracle.rgba[i] = 255;
            EXPECT_TRUE(ours.rgba == oracle.rgba) << name << ": " << expected.reason;
            continue;
        }
        // Refusing with 92 is allowed only when the header itself gives more than png_max_pixels
        // pixels, so the limit cannot hide other failures.
        if (ours.error == 92) {
            // Beyond the pixel limit: the header must say so.
            uint32_t width = 0, height = 0;
            lodepng::State state;
            ASSERT_EQ(inspect_png(width, height, state, file.data(), file.size()), 0u) << name;
            EXPECT_GT(uint64_t(width) * height, png_max_pixels) << name;
            continue;
        }
        oracle_result oracle;
        const bool libpng_ok = libpng_decode_rgba8(file, oracle);
        // When either decoder fails, both must fail; pixels are compared only when both succeed.
        if (ours.error != 0 || !libpng_ok) {
            EXPECT_EQ(ours.error != 0, !libpng_ok)
                << name << ": ours " << ours.error << ", libpng " << (libpng_ok ? "decodes" : "fails");
            continue;
        }
        EXPECT_EQ(ours.width, oracle.width) << name;
        EXPECT_EQ(ours.height, oracle.height) << name;
        EXPECT_TRUE(ours.rgba == oracle.rgba) << name;
    }
    // More than 200 files must be found, so a missing or nearly empty corpus cannot pass without
    // checking anything.
    EXPECT_GT(files, 200);
}

}  // namespace
