// Colour modes, chunk routines and whole-file load and save of the PNG codec.
#include "core/png/codec/codec_state.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/fatal.h"
#include "core/platform.h"

namespace {

// Palettes get room for 256 entries at once; longer ones (only ever refused by
// the encoder) get exactly what they need.
size_t palette_capacity(size_t entries) { return entries < 256 ? 256 : entries; }

// A palette block holding `entries` entries of `source`, or null when memory is short.
uint8_t* duplicate_palette(const uint8_t* source, size_t entries) {
    // Null in gives null out, the same as a failed allocation. The block always has room for at
    // least 256 entries, so palette_add can append up to entry 256 without reallocating; for
    // example, 3 entries get 1024 bytes and 300 entries get 1200.
    if (!source) return nullptr;
    auto* copy = static_cast<uint8_t*>(std::malloc(palette_capacity(entries) * 4));
    if (copy && entries) std::memcpy(copy, source, entries * 4);
    return copy;
}

// PNG stores lengths and CRCs most significant byte first; for example, 13 is written as 00 00 00
// 0D.
void put_u32_big_endian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

// The copy gets its own palette block. A constructor cannot return an error code, so a failed
// allocation ends the process.
png_colour_mode::png_colour_mode(const png_colour_mode& other)
    : colour_type(other.colour_type),
      bit_depth(other.bit_depth),
      palette(nullptr),
      palette_size(other.palette_size),
      key_defined(other.key_defined),
      key_red(other.key_red),
      key_green(other.key_green),
      key_blue(other.key_blue) {
    if (other.palette) {
        palette = duplicate_palette(other.palette, other.palette_size);
        if (!palette) fatal_exit();
    }
}

// copy_colour_mode builds the new palette before freeing the old one, so a failure leaves this
// object as it was until fatal_exit.
png_colour_mode& png_colour_mode::operator=(const png_colour_mode& other) {
    if (this != &other && copy_colour_mode(*this, other) != 0) fatal_exit();
    return *this;
}

// The new object takes over the block. The source is left with a null palette and size 0, so its
// destructor frees nothing and its size claims no entries.
png_colour_mode::png_colour_mode(png_colour_mode&& other) noexcept
    : colour_type(other.colour_type),
      bit_depth(other.bit_depth),
      palette(other.palette),
      palette_size(other.palette_size),
      key_defined(other.key_defined),
      key_red(other.key_red),
      key_green(other.key_green),
      key_blue(other.key_blue) {
    other.palette = nullptr;
    other.palette_size = 0;
}

// The self-move guard keeps the palette from being freed and then taken over as a dangling
// pointer.
png_colour_mode& png_colour_mode::operator=(png_colour_mode&& other) noexcept {
    if (this != &other) {
        std::free(palette);
        colour_type = other.colour_type;
        bit_depth = other.bit_depth;
        palette = other.palette;
        palette_size = other.palette_size;
        key_defined = other.key_defined;
        key_red = other.key_red;
        key_green = other.key_green;
        key_blue = other.key_blue;
        other.palette = nullptr;
        other.palette_size = 0;
    }
    return *this;
}

// Palettes come only from malloc or realloc here, so free matches them.
png_colour_mode::~png_colour_mode() { std::free(palette); }

// A palette index is one channel. Unknown types give 0, which makes bits_per_pixel 0 and
// raw_image_size 0.
uint32_t colour_channels(uint32_t colour_type) {
    switch (colour_type) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

// For example, type 6 at depth 8 gives 4 x 8 = 32 bits, and type 3 at depth 4 gives 4 bits.
uint32_t bits_per_pixel(const png_colour_mode& mode) {
    return colour_channels(mode.colour_type) * mode.bit_depth;
}

// The first entry allocates a 256-entry block and resets palette_size, which a copy of a mode
// without a palette may have left nonzero. Past 256 entries each add grows the block by exactly
// one entry (256 entries become 257 x 4 = 1028 bytes). When realloc fails the old block and size
// are kept and png_error_alloc is returned.
uint32_t palette_add(png_colour_mode& mode, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    if (!mode.palette) {
        mode.palette = static_cast<uint8_t*>(std::malloc(palette_capacity(0) * 4));
        if (!mode.palette) return png_error_alloc;
        mode.palette_size = 0;
    } else if (mode.palette_size >= 256) {
        void* grown = std::realloc(mode.palette, (mode.palette_size + 1) * 4);
        if (!grown) return png_error_alloc;
        mode.palette = static_cast<uint8_t*>(grown);
    }
    uint8_t* entry = mode.palette + mode.palette_size * 4;
    entry[0] = red;
    entry[1] = green;
    entry[2] = blue;
    entry[3] = alpha;
    ++mode.palette_size;
    return 0;
}

void clear_palette(png_colour_mode& mode) {
    std::free(mode.palette);
    mode.palette = nullptr;
    mode.palette_size = 0;
}

// The source palette is duplicated before dest's block is freed, so png_error_alloc leaves dest
// untouched. Copying an object onto itself does nothing. palette_size is 0 whenever the source has
// no block.
uint32_t copy_colour_mode(png_colour_mode& dest, const png_colour_mode& source) {
    if (&dest == &source) return 0;
    uint8_t* palette = nullptr;
    if (source.palette) {
        palette = duplicate_palette(source.palette, source.palette_size);
        if (!palette) return png_error_alloc;
    }
    std::free(dest.palette);
    dest.colour_type = source.colour_type;
    dest.bit_depth = source.bit_depth;
    dest.palette = palette;
    dest.palette_size = source.palette ? source.palette_size : 0;
    dest.key_defined = source.key_defined;
    dest.key_red = source.key_red;
    dest.key_green = source.key_green;
    dest.key_blue = source.key_blue;
    return 0;
}

// These are the depths PNG allows for each colour type; types 1, 5 and above 6 are refused as a
// colour type, not a depth.
uint32_t check_colour_mode(uint32_t colour_type, uint32_t bit_depth) {
    switch (colour_type) {
        case 0:
            return (bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 ||
                    bit_depth == 16)
                       ? 0
                       : png_error_bit_depth;
        case 2:
        case 4:
        case 6:
            return (bit_depth == 8 || bit_depth == 16) ? 0 : png_error_bit_depth;
        case 3:
            return (bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8)
                       ? 0
                       : png_error_bit_depth;
        default:
            return png_error_colour_type;
    }
}

// Key values count only when a key is defined. Palettes are compared byte by byte over
// palette_size RGBA entries, which relies on a nonzero size having a block behind it.
bool colour_modes_equal(const png_colour_mode& a, const png_colour_mode& b) {
    if (a.colour_type != b.colour_type || a.bit_depth != b.bit_depth) return false;
    if (a.key_defined != b.key_defined) return false;
    if (a.key_defined &&
        (a.key_red != b.key_red || a.key_green != b.key_green || a.key_blue != b.key_blue))
        return false;
    if (a.palette_size != b.palette_size) return false;
    if (a.palette_size && std::memcmp(a.palette, b.palette, a.palette_size * 4) != 0) return false;
    return true;
}

// Only grey and truecolour modes carry a key here. All three key fields are tested against the
// largest sample of the depth; for example, at depth 4 the largest is 15, so a key of 16 is out of
// range.
bool colour_key_out_of_range(const png_colour_mode& mode) {
    if (!mode.key_defined || (mode.colour_type != 0 && mode.colour_type != 2)) return false;
    const uint32_t max_sample = (1u << mode.bit_depth) - 1;
    return mode.key_red > max_sample || mode.key_green > max_sample || mode.key_blue > max_sample;
}

// Counts packed pixel bytes without filter bytes or row padding. For example, 10 pixels at 1 bit
// give (10 / 8) x 1 + (2 x 1 + 7) / 8 = 1 + 1 = 2 bytes.
uint64_t raw_image_size(uint32_t width, uint32_t height, const png_colour_mode& mode) {
    if (mode.colour_type > 6) return 0;
    // Split by eighths so that the product cannot overflow 64 bits.
    const uint64_t bpp = bits_per_pixel(mode);
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    return (pixels / 8) * bpp + ((pixels % 8) * bpp + 7) / 8;
}

// The palette is freed first so that resetting the colour mode leaves no block behind.
void clear_png_info(png_info& info) {
    clear_palette(info.colour);
    info.colour = png_colour_mode();
    info.compression_method = 0;
    info.filter_method = 0;
    info.interlace_method = 0;
}

uint32_t png_chunk_length(const uint8_t* chunk) {
    return (static_cast<uint32_t>(chunk[0]) << 24) | (static_cast<uint32_t>(chunk[1]) << 16) |
           (static_cast<uint32_t>(chunk[2]) << 8) | static_cast<uint32_t>(chunk[3]);
}

// The type is NUL-terminated, so a zero type byte shortens the string; walk_chunks reads a length
// below 4 as a zero type byte.
void png_chunk_type(char out[5], const uint8_t* chunk) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(chunk[4 + i]);
    out[4] = 0;
}

// Compares four raw bytes, so no terminator is needed and zero bytes compare like any other.
bool png_chunk_type_equals(const uint8_t* chunk, const char* type) {
    return std::memcmp(chunk + 4, type, 4) == 0;
}

// Chunk type bytes must be ASCII letters; any other byte in the four type bytes makes this false.
bool png_chunk_type_is_letters(const uint8_t* chunk) {
    for (int i = 4; i < 8; ++i) {
        const uint8_t c = chunk[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

const uint8_t* png_chunk_data(const uint8_t* chunk) { return chunk + 8; }
uint8_t* png_chunk_data(uint8_t* chunk) { return chunk + 8; }

// The next chunk starts 12 framing bytes plus the data length further on. Nothing is
// bounds-checked, so the caller must compare the result with the end of the buffer.
const uint8_t* png_chunk_next(const uint8_t* chunk) {
    return chunk + static_cast<uint64_t>(png_chunk_length(chunk)) + 12;
}
uint8_t* png_chunk_next(uint8_t* chunk) {
    return chunk + static_cast<uint64_t>(png_chunk_length(chunk)) + 12;
}

// The CRC covers the type and data (length + 4 bytes from chunk + 4) but not the length field.
uint32_t png_chunk_crc(const uint8_t* chunk) {
    // zlib's crc32 takes a 32-bit length; chunk lengths the codec accepts stay below 2^31.
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), chunk + 4, static_cast<uInt>(png_chunk_length(chunk)) + 4));
}

// The stored CRC follows the data, so the whole chunk must lie inside the buffer; walk_chunks
// checks this before calling.
bool png_chunk_crc_matches(const uint8_t* chunk) {
    const uint8_t* stored = chunk + 8 + static_cast<size_t>(png_chunk_length(chunk));
    const uint32_t value = (static_cast<uint32_t>(stored[0]) << 24) | (static_cast<uint32_t>(stored[1]) << 16) |
                           (static_cast<uint32_t>(stored[2]) << 8) | static_cast<uint32_t>(stored[3]);
    return value == png_chunk_crc(chunk);
}

// Appends one complete chunk. The check against max_size keeps old_size + grow from overflowing.
// When the resize throws, the buffer keeps its old contents and an error code is returned instead
// of an exception.
uint32_t png_chunk_create(std::vector<uint8_t>& buffer, uint32_t length, const char* type,
                          const uint8_t* data) {
    const size_t old_size = buffer.size();
    const uint64_t grow = static_cast<uint64_t>(length) + 12;
    if (grow > buffer.max_size() - old_size) return png_error_size_overflow;
    try {
        buffer.resize(old_size + grow);
    } catch (const std::bad_alloc&) {
        return png_error_alloc;
    } catch (const std::length_error&) {
        return png_error_size_overflow;
    }
    uint8_t* chunk = buffer.data() + old_size;
    put_u32_big_endian(chunk, length);
    std::memcpy(chunk + 4, type, 4);
    if (length) std::memcpy(chunk + 8, data, length);
    // The CRC is computed only after the type and data are in place, because it covers both.
    put_u32_big_endian(chunk + 8 + length, png_chunk_crc(chunk));
    return 0;
}

// PLTE holds only red, green and blue; the alpha of each entry goes into tRNS. For example, 16
// entries give 48 data bytes.
uint32_t write_plte_chunk(std::vector<uint8_t>& buffer, const png_colour_mode& mode) {
    std::vector<uint8_t> data;
    try {
        data.resize(mode.palette_size * 3);
    } catch (const std::exception&) {
        return png_error_alloc;
    }
    for (size_t i = 0; i < mode.palette_size; ++i)
        for (int c = 0; c < 3; ++c) data[i * 3 + c] = mode.palette[i * 4 + c];
    if (data.size() > std::numeric_limits<uint32_t>::max() - 12) return png_error_size_overflow;
    return png_chunk_create(buffer, static_cast<uint32_t>(data.size()), "PLTE", data.data());
}

// For a palette, trailing opaque entries are dropped because entries missing from tRNS count as
// alpha 255. For example, alphas 0, 255, 128, 255, 255 give a 3-byte chunk. A grey key is written
// as 2 big-endian bytes from key_red and a truecolour key as 6 bytes; other colour types without a
// palette get no chunk.
uint32_t write_trns_chunk(std::vector<uint8_t>& buffer, const png_colour_mode& mode) {
    uint8_t data[6];
    if (mode.colour_type == 3) {
        size_t count = mode.palette_size;
        while (count > 0 && mode.palette[(count - 1) * 4 + 3] == 255) --count;
        std::vector<uint8_t> alphas;
        try {
            alphas.resize(count);
        } catch (const std::exception&) {
            return png_error_alloc;
        }
        for (size_t i = 0; i < count; ++i) alphas[i] = mode.palette[i * 4 + 3];
        return png_chunk_create(buffer, static_cast<uint32_t>(count), "tRNS", alphas.data());
    }
    if (!mode.key_defined) return 0;
    if (mode.colour_type == 0) {
        data[0] = static_cast<uint8_t>(mode.key_red >> 8);
        data[1] = static_cast<uint8_t>(mode.key_red);
        return png_chunk_create(buffer, 2, "tRNS", data);
    }
    if (mode.colour_type == 2) {
        const uint32_t key[3] = {mode.key_red, mode.key_green, mode.key_blue};
        for (int c = 0; c < 3; ++c) {
            data[c * 2] = static_cast<uint8_t>(key[c] >> 8);
            data[c * 2 + 1] = static_cast<uint8_t>(key[c]);
        }
        return png_chunk_create(buffer, 6, "tRNS", data);
    }
    return 0;
}

// Callers tell a failed read by the empty vector, so an empty file and an unreadable one look the
// same.
std::vector<uint8_t> load_file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    (void)read_whole_file(path, bytes);  // empty when the file cannot be read whole
    return bytes;
}

void save_file_bytes(const std::vector<uint8_t>& bytes, const std::string& path) {
    (void)write_whole_file(path, bytes.data(), bytes.size());
}
