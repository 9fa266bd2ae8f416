/*
 * Moves frames between three forms. libpng decodes one PNG into an apng_frame at one byte per
 * sample in its own colour mode, with its palette and transparency copied. A list of full-canvas
 * images is joined into one strip, or turned into RGBA8 frame records. A strip of equal-height
 * frames is cut back into frame records that share the strip's colour mode and take their delays
 * from the matching image. On failure each function returns false or 1; the frame-set functions
 * then leave the frame set empty.
 */
#include "core/png/apng_strip.h"

#include <png.h>

#include "core/png/libpng_memory.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

namespace {

// What libpng says about the image once its transformations are set.
struct png_layout {
    uint32_t width, height, channels, colour_type;
    int palette_count;
    // Room for 256 RGB triples; only the first palette_count are valid.
    uint8_t palette[768];
    int trns_length;
    // Palette alphas, or a grey (2 bytes) or RGB (6 bytes) key laid out as the 16-bit big-endian
    // samples of a tRNS chunk, each high byte 0.
    uint8_t trns[256];
};

// libpng's read up to the pixels. No object with a destructor lives here, so
// libpng's error jump skips nothing.
bool read_png_layout(png_structp png, png_infop info, memory_source* source, png_layout* layout) {
    // The setjmp must be in the function that calls libpng: a libpng error jumps back here and the
    // function returns false. read_png_pixels sets its own for the same reason.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, read_from_memory);
    png_read_info(png, info);
    const int colour_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    // Below 8 bits, palette indices are unpacked to one byte each and other types are expanded to
    // 8-bit samples. With png_set_strip_16 as well, every sample is one byte, so the channel count
    // is the number of bytes per pixel.
    if (bit_depth < 8) {
        if (colour_type == PNG_COLOR_TYPE_PALETTE)
            png_set_packing(png);
        else
            png_set_expand(png);
    }
    png_set_strip_16(png);
    // Makes png_read_image return finished rows even for an interlaced file.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->channels = png_get_channels(png, info);
    layout->colour_type = png_get_color_type(png, info);
    layout->palette_count = 0;
    layout->trns_length = 0;
    png_colorp palette = nullptr;
    int palette_count = 0;
    if (png_get_PLTE(png, info, &palette, &palette_count) & PNG_INFO_PLTE) {
        // Clamped so the copy never runs past the 768-byte palette buffer.
        if (palette_count > 256) palette_count = 256;
        for (int i = 0; i < palette_count; ++i) {
            layout->palette[3 * i] = palette[i].red;
            layout->palette[3 * i + 1] = palette[i].green;
            layout->palette[3 * i + 2] = palette[i].blue;
        }
        layout->palette_count = palette_count;
    }
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    png_color_16p key = nullptr;
    if ((png_get_tRNS(png, info, &alphas, &alpha_count, &key) & PNG_INFO_tRNS) && alpha_count > 0) {
        if (layout->colour_type == PNG_COLOR_TYPE_GRAY && key) {
            layout->trns[0] = 0;
            // Stored as an 8-bit image's tRNS field: a zero high byte, then the sample.
            layout->trns[1] = uint8_t(key->gray);
            layout->trns_length = 2;
        } else if (layout->colour_type == PNG_COLOR_TYPE_RGB && key) {
            const uint8_t bytes[6] = {0, uint8_t(key->red), 0, uint8_t(key->green), 0, uint8_t(key->blue)};
            std::memcpy(layout->trns, bytes, 6);
            layout->trns_length = 6;
        } else if (layout->colour_type == PNG_COLOR_TYPE_PALETTE && alphas) {
            // Clamped to the 256-byte buffer.
            if (alpha_count > 256) alpha_count = 256;
            std::memcpy(layout->trns, alphas, size_t(alpha_count));
            layout->trns_length = alpha_count;
        }
    }
    return true;
}

bool read_png_pixels(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads the chunks after the image data, so an error there also fails the read.
    png_read_end(png, info);
    return true;
}

}  // namespace

bool build_frame_strip(const std::vector<ImageRows>& frames, std::vector<uint8_t>& strip) {
    size_t total = 0;
    for (const ImageRows& frame : frames) total += frame.pixels.size();
    try {
        strip.clear();
        // With the whole size reserved, the inserts below never reallocate, so only the reserve
        // can throw.
        strip.reserve(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const ImageRows& frame : frames) strip.insert(strip.end(), frame.pixels.begin(), frame.pixels.end());
    return true;
}

int read_png_frame(const uint8_t* data, size_t size, apng_frame& record) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, trap_png_error, ignore_png_warning);
    if (!png) return 1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 1;
    }
    memory_source source{data, size, 0};
    png_layout layout;
    // The channel count must be 1 to 4, and libpng's row size must equal the record's, so
    // png_read_image writes each row exactly into the record's row table.
    bool ok = read_png_layout(png, info, &source, &layout) && layout.channels >= 1 && layout.channels <= 4 &&
              record.init(layout.width, layout.height, layout.channels) &&
              png_get_rowbytes(png, info) == record.row_bytes();
    ok = ok && read_png_pixels(png, info, record.rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        // Leaves no half-filled record behind.
        record.free();
        return 1;
    }
    record.colour_type = layout.colour_type;
    record.palette_count = layout.palette_count;
    // Copies only the valid part of the palette and of the tRNS data.
    std::memcpy(record.palette, layout.palette, size_t(layout.palette_count) * 3);
    record.trns_length = layout.trns_length;
    std::memcpy(record.trns, layout.trns, size_t(layout.trns_length));
    return 0;
}

int cut_frame_strip(const apng_frame& strip, uint32_t frame_count, uint32_t frame_height,
                    const std::vector<ImageRows>& delays, std::vector<apng_frame>& frame_set,
                    uint32_t& colour_type) {
    // Each frame must take an equal share of the strip's rows and have its own delay entry. For
    // example, a 300-row strip cut into 3 frames gives 100 rows each.
    if (frame_count == 0 || strip.height % frame_count != 0 || delays.size() != frame_count) return 1;
    colour_type = strip.colour_type;
    // With frame_height 100 and that 300-row strip, each frame takes 100 rows, starting at strip
    // rows 0, 100 and 200.
    const uint32_t rows = std::min(frame_height, strip.height / frame_count);
    try {
        frame_set.clear();
        frame_set.resize(frame_count);
    } catch (const std::bad_alloc&) {
        frame_set.clear();
        return 1;
    }
    for (uint32_t j = 0; j < frame_count; ++j) {
        apng_frame& record = frame_set[j];
        if (!record.init(strip.width, rows, strip.bytes_per_pixel)) {
            frame_set.clear();
            return 1;
        }
        record.colour_type = strip.colour_type;
        record.palette_count = strip.palette_count;
        std::memcpy(record.palette, strip.palette, sizeof(record.palette));
        record.trns_length = strip.trns_length;
        std::memcpy(record.trns, strip.trns, sizeof(record.trns));
        record.delay_num = delays[j].delay_num;
        record.delay_den = delays[j].delay_den;
        // Copies the frame's rows as one block, starting at its first strip row.
        std::memcpy(record.pixels.data(), strip.rows[size_t(j) * rows], record.pixels.size());
    }
    return 0;
}

int frames_to_frame_set(const std::vector<ImageRows>& frames, std::vector<apng_frame>& frame_set) {
    try {
        frame_set.clear();
        frame_set.resize(frames.size());
    } catch (const std::bad_alloc&) {
        frame_set.clear();
        return 1;
    }
    for (size_t j = 0; j < frames.size(); ++j) {
        apng_frame& record = frame_set[j];
        if (!record.init(frames[j].width, frames[j].height, 4)) {
            frame_set.clear();
            return 1;
        }
        // Colour type 6 is RGBA; no palette or tRNS is set here.
        record.colour_type = 6;
        record.delay_num = frames[j].delay_num;
        record.delay_den = frames[j].delay_den;
        std::memcpy(record.pixels.data(), frames[j].pixels.data(), record.pixels.size());
    }
    return 0;
}
