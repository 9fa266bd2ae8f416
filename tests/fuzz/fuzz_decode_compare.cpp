// libFuzzer target that reads each input with our PNG decoder and with
// libpng, both to 8-bit RGBA with the colour key applied and interlacing
// undone. Since the still and the animation roads read every file through our
// decoder and write what it saw, a file it reads must look the same in
// libpng-based viewers:
//   - where both read a file, the size and every pixel must be equal;
//   - a file that libpng refuses and ours reads is a finding;
//   - so is one that libpng reads only by ignoring a chunk for its place or
//     for coming again (its warnings say so): the pipeline would keep that
//     chunk, or see the one libpng ignored.
// libpng runs only where ours read the file (nothing else can disagree),
// with its size limits raised to ours so that only the format counts.
//
// Inputs: a PNG file is read as it stands and again with its chunk CRCs
// recomputed; other inputs become a wrapped image (fuzz_input.h) or an image
// whose chunk list the bytes spell out (below), with chunks repeated, out of
// order, split or damaged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/png/codec/decode.h"
#include "fuzz/fuzz_input.h"
// libpng's global `png_info` typedef would clash with the codec's record.
#define png_info libpng_info
#include <png.h>
#undef png_info

namespace {

using fuzz_input::bytes;

// What a libpng read works with, kept outside the function that calls setjmp
// so that nothing it changes there is lost on the jump back.
struct libpng_read {
    const bytes* file = nullptr;
    size_t pos = 0;
    std::vector<png_bytep> rows;
    bool ignored_a_chunk_for_its_place = false;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* read = static_cast<libpng_read*>(png_get_io_ptr(png));
    if (length > read->file->size() - read->pos) png_error(png, "read past the end");
    std::memcpy(out, read->file->data() + read->pos, length);
    read->pos += length;
}

void stop(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's warnings for a chunk it skips because of where it stands or
// because one came before. A PLTE or tRNS after the image data with none
// before it is skipped by our decoder as well.
void note_warning(png_structp png, png_const_charp message) {
    const std::string text = message;
    const bool skipped = text.find(": duplicate") != std::string::npos ||
                         text.find(": out of place") != std::string::npos ||
                         text.find("too many profiles") != std::string::npos ||
                         text.find("must be after") != std::string::npos ||
                         text.find("Too many IDATs") != std::string::npos;
    const bool late_image_chunk = text == "PLTE: out of place" || text == "tRNS: out of place";
    if (skipped && !late_image_chunk)
        static_cast<libpng_read*>(png_get_error_ptr(png))->ignored_a_chunk_for_its_place = true;
}

// libpng's reading to RGBA 8-bit: palette and low depths expanded, the key
// turned into alpha, 16-bit samples cut to their high byte (as ours does),
// grey spread to RGB, opaque alpha added. Reads up to IEND, as ours does.
bool libpng_decode(const bytes& file, bytes& rgba, uint32_t& width, uint32_t& height, libpng_read& read) {
    read.file = &file;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, stop, note_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end_info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end_info);
        return false;
    }
    png_set_read_fn(png, &read, read_bytes);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_cache_max(png, 0x7fffffff);
    png_set_chunk_malloc_max(png, 0x7fffffff);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected layout");
    rgba.assign(size_t(width) * height * 4, 0);
    read.rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) read.rows[y] = rgba.data() + size_t(y) * width * 4;
    png_read_image(png, read.rows.data());
    png_read_end(png, end_info);
    png_destroy_read_struct(&png, &info, &end_info);
    return true;
}

void compare(const bytes& file) {
    lodepng::State state;
    bytes ours;
    uint32_t width = 0, height = 0;
    if (decode_png(ours, width, height, state, file) != 0) return;
    // A key with bits above the depth matches no pixel here, while libpng
    // cuts it to its low bits; the pipeline leaves such a file as it is.
    if (colour_key_out_of_range(state.file_info.colour)) return;

    libpng_read read;
    bytes theirs;
    uint32_t their_width = 0, their_height = 0;
    if (!libpng_decode(file, theirs, their_width, their_height, read)) std::abort();
    if (read.ignored_a_chunk_for_its_place) std::abort();
    if (their_width != width || their_height != height || theirs != ours) std::abort();
}

// Bytes read one after another, zeros once they run out.
struct byte_reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t next() { return pos < size ? data[pos++] : 0; }
    bool done() const { return pos >= size; }
};

// A zlib stream of `data` deflated at `level` (1..9) with a window of
// 2^window_bits bytes (9..15), whose header then declares a window of
// 2^(declared + 8) bytes: a smaller one than was used makes far distances
// invalid.
bytes zlib_deflated(const bytes& data, int level, int window_bits, uint8_t declared) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (out.size() >= 2) {
        out[0] = uint8_t((declared & 7) << 4 | 8);
        out[1] = uint8_t(out[1] & 0xE0);
        out[1] = uint8_t(out[1] + (31 - (out[0] * 256 + out[1]) % 31) % 31);
    }
    return out;
}

// An image up to 16 x 16 whose chunk list the bytes spell out. Parameters
// (5 bytes): width, height, colour choice, interlace, the stream's kind; then
// the scanlines (filter bytes kept below 5) in a correct zlib stream, stored
// or deflated with a window that its header may understate; then one
// operation a byte until the bytes run out, each putting a chunk into the
// list: a PLTE or tRNS of a chosen length, the next piece of the stream as an
// IDAT, an ancillary chunk of a small menu, a chunk of any four bytes as its
// type, stray bytes after the stream, or IEND. Whatever the stream has left
// goes into a last IDAT, followed by IEND.
bytes spelled_chunk_list(const uint8_t* data, size_t size) {
    static const uint8_t colours[][2] = {{0, 1}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16},
                                         {3, 1}, {3, 2}, {3, 8}, {4, 8}, {6, 8}, {6, 16}};
    static const char* const ancillary[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "bKGD", "hIST",
                                            "pHYs", "oFFs", "pCAL", "sCAL", "sPLT", "tIME", "eXIf",
                                            "tEXt", "zTXt", "cICP", "acTL", "fcTL", "fdAT"};
    byte_reader in{data, size};
    const uint32_t width = 1 + in.next() % 16, height = 1 + in.next() % 16;
    const uint8_t* colour = colours[in.next() % (sizeof colours / sizeof colours[0])];
    png_info info;
    info.interlace_method = in.next() % 2;
    info.colour.colour_type = colour[0];
    info.colour.bit_depth = colour[1];
    const uint8_t stream_kind = in.next();

    bytes scanlines(size_t(png_filtered_size(width, height, info)));
    for (uint8_t& b : scanlines) b = in.next();
    const size_t row_step = 1 + size_t(png_row_bytes(width, bits_per_pixel(info.colour)));
    if (!info.interlace_method)
        for (size_t pos = 0; pos < scanlines.size(); pos += row_step) scanlines[pos] %= 5;
    // Runs of repeated rows give a deflater distances to use.
    if (stream_kind & 0x80)
        for (size_t pos = scanlines.size() / 2; pos < scanlines.size(); ++pos)
            scanlines[pos] = scanlines[pos - scanlines.size() / 2];
    bytes stream = stream_kind % 2 == 0
                       ? fuzz_input::zlib_stored(scanlines.data(), scanlines.size())
                       : zlib_deflated(scanlines, 1 + (stream_kind >> 1) % 9, 9 + (stream_kind >> 4) % 7,
                                       uint8_t(stream_kind >> 4 & 1 ? 7 : (stream_kind >> 5) % 8));
    size_t streamed = 0;

    bytes png = fuzz_input::png_start(width, height, colour[1], colour[0], uint8_t(info.interlace_method));
    auto add = [&png](const char* type, const bytes& body) {
        png_chunk_create(png, uint32_t(body.size()), type, body.data());
    };
    auto body_of = [&in](size_t length) {
        bytes body(length);
        for (uint8_t& b : body) b = in.next();
        return body;
    };
    bool ended = false;
    for (int count = 0; !in.done() && count < 64 && !ended; ++count) {
        const uint8_t op = in.next();
        switch (op % 8) {
            case 0: {  // PLTE: whole entries mostly, sometimes a stray byte or two
                const size_t entries = 1 + in.next();
                add("PLTE", body_of(entries * 3 + ((op & 0x18) == 0x18 ? (op >> 5) % 3 : 0)));
                break;
            }
            case 1:  // tRNS of any length up to 15
                add("tRNS", body_of(in.next() % 16));
                break;
            case 2: {  // the next piece of the stream, maybe empty
                const size_t piece = std::min<size_t>(in.next(), stream.size() - streamed);
                add("IDAT", bytes(stream.begin() + long(streamed), stream.begin() + long(streamed + piece)));
                streamed += piece;
                break;
            }
            case 3:
            case 4: {  // an ancillary chunk of the menu with a body of a chosen length
                const char* type = ancillary[in.next() % (sizeof ancillary / sizeof ancillary[0])];
                add(type, body_of(in.next() % 40));
                break;
            }
            case 5: {  // any four bytes as the type
                char type[5] = {char(in.next()), char(in.next()), char(in.next()), char(in.next()), 0};
                const bytes body = body_of(in.next() % 8);
                bytes whole;
                fuzz_input::put_u32(whole, uint32_t(body.size()));
                whole.insert(whole.end(), type, type + 4);
                whole.insert(whole.end(), body.begin(), body.end());
                fuzz_input::put_u32(whole, 0);
                png.insert(png.end(), whole.begin(), whole.end());
                break;
            }
            case 6: {  // stray bytes after the stream: a copy of its end, or chosen bytes
                const size_t n = 1 + in.next() % 8;
                if (op & 0x10) {
                    const bytes tail(stream.end() - long(std::min(n, stream.size())), stream.end());
                    stream.insert(stream.end(), tail.begin(), tail.end());
                } else {
                    for (size_t i = 0; i < n; ++i) stream.push_back(in.next());
                }
                break;
            }
            default:
                if (op & 0x80) {
                    add("IEND", {});
                    ended = true;
                }
                break;
        }
    }
    if (streamed < stream.size()) add("IDAT", bytes(stream.begin() + long(streamed), stream.end()));
    if (!ended) add("IEND", {});
    // The chunks of any type get right CRCs too, so that their type is what
    // the readers judge.
    fuzz_input::fix_chunk_crcs(png);
    return png;
}

}  // namespace

int fuzz_input::decode_compare_target(const uint8_t* data, size_t size) {
    if (is_png_file(data, size)) {
        bytes png(data, data + size);
        compare(png);
        fix_chunk_crcs(png);
        compare(png);
    } else if (size > 0 && data[0] % 2 == 0) {
        compare(spelled_chunk_list(data + 1, size - 1));
    } else if (size > 0) {
        compare(wrapped_image(data + 1, size - 1));
    }
    return 0;
}

#ifndef VELTO_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_input::decode_compare_target(data, size);
}
#endif
