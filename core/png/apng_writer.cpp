/*
 * Writes a frame set as a PNG or APNG whose header, palette and transparency come from the first
 * frame; every frame has that frame's colour mode and size. For each pair of consecutive frames
 * the writer measures up to six encodings of the next frame with a fast zlib pass and keeps the
 * smallest. The next frame can be drawn over the current frame left as it is, over it with its
 * region filled with the transparent key, or over the canvas restored to how it was before it, and
 * each of these either by replacing or by blending over. The winner is then compressed for real by
 * the multi-level encoder or by zopfli, depending on png_level. A frame's dispose op depends on
 * how the next frame is encoded, so each fcTL is written only after the next frame has been
 * chosen, while the current frame's data waits in frame_data_. save_apng drives the writer and
 * turns running out of memory and passing the size bound into its return codes.
 */
#include "core/png/apng_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/deflate/multilevel.h"
#include "core/deflate/zlib_deflate.h"
#include "core/deflate/zopfli.h"
#include "core/png/apng_frame_set.h"
#include "core/png/codec/codec_state.h"

namespace {

constexpr uint8_t png_file_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// There are two candidates (replace, blend over) for each of three dispose ops; candidate n has
// dispose n / 2 and blend n % 2.
constexpr int candidate_count = 6;
// The measuring streams: a fast level, the full window.
constexpr int measure_level = 2;
constexpr int measure_window_bits = 15;
constexpr int measure_mem_level = 8;
// Zopfli-style compression of the frames: mode 5, more iterations at the
// highest effort.
constexpr uint32_t zopfli_frame_mode = 5;
constexpr uint32_t zopfli_iterations_level3 = 2;
constexpr uint32_t zopfli_iterations_highest = 4;
// Multi-level compressor codes for PNG levels 0, 1 and 2.
constexpr int multilevel_codes[3] = {8, 9, 10};

enum : uint8_t { filter_none = 0, filter_sub = 1, filter_up = 2, filter_average = 3, filter_paeth = 4 };

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

struct rectangle {
    // The default region is 1x1 at the origin: a frame identical to the one before it still needs
    // a region of at least one pixel.
    uint32_t x = 0, y = 0, width = 1, height = 1;
};

struct frame_candidate {
    // Points into frames_ or into a blend_over_ buffer, so it stays valid only until the next
    // pair's diff rewrites that buffer.
    const uint8_t* image = nullptr;  // pixels with the set's geometry
    // The length of the measuring stream, not of the final compression.
    uint32_t size = 0;
    rectangle rect;
    bool valid = false;
    bool filtered = false;
};

// Sums the bytes read as signed values, so 255 counts as 1: the lowest sum picks the filter. It
// stops once the sum passes stop_above, since that row can no longer win. For example, bytes 3 and
// 250 score 3 + 6 = 9.
uint32_t row_score(const uint8_t* row, size_t length, uint32_t stop_above) {
    uint32_t score = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t v = row[i];
        score += v < 128 ? v : 256 - v;
        if (score > stop_above) break;
    }
    return score;
}

// Returns whichever neighbour is closest to left + up - up_left; ties go to left, then up. For
// example, left 10, up 20 and up_left 15 give p = 15 and distances 5, 5 and 0, so up_left wins.
uint8_t paeth(uint8_t left, uint8_t up, uint8_t up_left) {
    const int p = int(left) + up - up_left;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - up_left);
    if (pa <= pb && pa <= pc) return left;
    return pb <= pc ? up : up_left;
}

// Filters one row into `out` (type byte not included).
void filter_row(uint8_t type, const uint8_t* row, const uint8_t* prev, size_t length, uint32_t bpp, uint8_t* out) {
    // Bytes before the first pixel, and a missing row above, count as 0, as a PNG decoder assumes
    // for the first column and row.
    for (size_t i = 0; i < length; ++i) {
        const uint8_t left = i >= bpp ? row[i - bpp] : 0;
        const uint8_t up = prev ? prev[i] : 0;
        const uint8_t up_left = prev && i >= bpp ? prev[i - bpp] : 0;
        switch (type) {
            case filter_sub: out[i] = uint8_t(row[i] - left); break;
            case filter_up: out[i] = uint8_t(row[i] - up); break;
            // The average of left and up, rounded down.
            case filter_average: out[i] = uint8_t(row[i] - ((left + up) >> 1)); break;
            case filter_paeth: out[i] = uint8_t(row[i] - paeth(left, up, up_left)); break;
            default: out[i] = row[i]; break;
        }
    }
}

class apng_writer {
public:
    apng_writer(std::vector<uint8_t>& out, const std::vector<apng_frame>& frames, const apng_filter_flags& flags,
                const image_job& job, size_t largest)
        : out_(out), frames_(frames), flags_(flags), job_(job), first_(frames.front()), largest_(largest) {}
    ~apng_writer();
    bool write(uint32_t play_count, size_t offset);
    // write stopped because the file would be longer than `largest`.
    bool beyond_largest() const { return beyond_largest_; }

private:
    bool prepare();
    void write_chunk(const char* type, const uint8_t* data, size_t length);
    void write_fctl(const apng_frame& frame, const rectangle& rect, uint8_t dispose, uint8_t blend);
    void write_frame_data(size_t frame_index);
    void diff_frames(const uint8_t* current, const uint8_t* next, uint8_t* blend_over, int pair);
    bool measure_frame_rect(const uint8_t* image, const rectangle& rect, int number);
    bool filter_rect_rows(const uint8_t* image, const rectangle& rect, uint8_t* out, z_stream* stream);
    bool compress_frame_rect(int number);
    bool compress_whole(const apng_frame& frame);
    bool still_within_largest();
    void fill_key(uint8_t* image, const rectangle& rect) const;
    bool changed_pixel_blocks_blend(const uint8_t* pixel) const;

    std::vector<uint8_t>& out_;
    const std::vector<apng_frame>& frames_;
    const apng_filter_flags flags_;
    const image_job& job_;
    const apng_frame& first_;
    const size_t largest_;
    bool beyond_largest_ = false;
    uint32_t width_ = 0, height_ = 0, bpp_ = 0;
    size_t row_bytes_ = 0;
    uint64_t frame_raw_size_ = 0;  // S: height x (row bytes + 1)
    // A candidate or final stream that does not fit in this many bytes fails.
    size_t room_ = 0;              // B
    bool has_key_ = false;
    uint8_t key_[3] = {};
    uint32_t sequence_ = 0;
    frame_candidate candidates_[candidate_count];
    // background_ is the current frame with its region filled with the key. rest_ is the canvas
    // from before the current frame, as dispose "previous" restores it. blend_over_[p] is the next
    // frame with its unchanged pixels made transparent, one buffer per dispose op.
    std::vector<uint8_t> background_, rest_, blend_over_[3];
    // raw_rows_ holds the chosen candidate's filtered rows for the final compression. measure_out_
    // receives the measuring streams' output, which is discarded. filter_rows_ holds one trial row
    // per filter type.
    std::vector<uint8_t> raw_rows_, frame_data_, measure_out_, filter_rows_;
    z_stream streams_[2] = {};  // 0: unfiltered rows, 1: filtered rows
    bool streams_ready_[2] = {false, false};
};

apng_writer::~apng_writer() {
    // Only streams that prepare managed to initialise are ended.
    for (int i = 0; i < 2; ++i)
        if (streams_ready_[i]) zdeflate::deflate_end(&streams_[i]);
}

bool apng_writer::prepare() {
    width_ = first_.width;
    height_ = first_.height;
    bpp_ = first_.bytes_per_pixel;
    row_bytes_ = size_t(width_) * bpp_;
    // For example, a 10-pixel-wide RGBA frame 5 rows high gives 5 x (40 + 1) = 205 bytes, one
    // filter byte per row.
    frame_raw_size_ = uint64_t(height_) * (row_bytes_ + 1);
    const uint64_t s = frame_raw_size_;
    // For s = 1000 this is 1000 + 125 + 16 + 11 = 1152.
    room_ = size_t(s + ((s + 7) >> 3) + ((s + 63) >> 6) + 11);
    transparent_key key;
    // Without a key, neither dispose-to-background candidates nor blend-over candidates are tried.
    has_key_ = find_transparent_key(first_, key);
    std::memcpy(key_, key.bytes, sizeof(key_));
    const size_t image_bytes = row_bytes_ * height_;
    background_.resize(image_bytes);
    rest_.resize(image_bytes);
    for (auto& image : blend_over_) image.resize(image_bytes);
    raw_rows_.resize(size_t(frame_raw_size_));
    measure_out_.resize(room_);
    // One slot per filter type, each a filter byte followed by a row of the widest region.
    filter_rows_.resize(5 * (row_bytes_ + 1));
    // Stream 0 measures unfiltered rows and stream 1 filtered ones; each is initialised once and
    // reset after every measurement.
    const int strategies[2] = {Z_DEFAULT_STRATEGY, Z_FILTERED};
    for (int i = 0; i < 2; ++i) {
        if (zdeflate::deflate_init2(&streams_[i], measure_level, Z_DEFLATED, measure_window_bits, measure_mem_level,
                                    strategies[i], zdeflate::deflate_version, int(sizeof(z_stream))) != Z_OK)
            return false;
        streams_ready_[i] = true;
    }
    return true;
}

void apng_writer::write_chunk(const char* type, const uint8_t* data, size_t length) {
    // The writer reports running out of room by bad_alloc (save_apng catches
    // it); a chunk too long for its length field is no file at all.
    if (length > UINT32_MAX || png_chunk_create(out_, uint32_t(length), type, data) != 0) throw std::bad_alloc();
}

void apng_writer::write_fctl(const apng_frame& frame, const rectangle& rect, uint8_t dispose, uint8_t blend) {
    uint8_t data[26];
    // fcTL and fdAT share one counter that starts at 0 and counts in writing order, which the
    // reader checks as 0, 1, 2, ...
    put_u32(data, sequence_++);
    put_u32(data + 4, rect.width);
    put_u32(data + 8, rect.height);
    put_u32(data + 12, rect.x);
    put_u32(data + 16, rect.y);
    // Only the low 16 bits of each delay field are written.
    put_u16(data + 20, frame.delay_num);
    put_u16(data + 22, frame.delay_den);
    data[24] = dispose;
    data[25] = blend;
    write_chunk("fcTL", data, sizeof(data));
}

void apng_writer::write_frame_data(size_t frame_index) {
    if (frame_data_.empty()) return;
    // The zlib header's window is narrowed to fit the frame's size before the data is written.
    fit_zlib_window(frame_data_.data(), frame_data_.size(), frame_raw_size_);
    // Frame 0 is the file's first image, the hidden default image or the first animation frame,
    // and goes into IDAT. Later frames carry their sequence number in fdAT.
    if (frame_index == 0) {
        write_chunk("IDAT", frame_data_.data(), frame_data_.size());
        return;
    }
    std::vector<uint8_t> data(frame_data_.size() + 4);
    put_u32(data.data(), sequence_++);
    std::memcpy(data.data() + 4, frame_data_.data(), frame_data_.size());
    write_chunk("fdAT", data.data(), data.size());
}

void apng_writer::fill_key(uint8_t* image, const rectangle& rect) const {
    // For one, two or four bytes per pixel every byte of the region is set to key_[0]; only RGB
    // repeats the three key bytes.
    for (uint32_t row = rect.y; row < rect.y + rect.height; ++row) {
        uint8_t* p = image + row * row_bytes_ + size_t(rect.x) * bpp_;
        if (bpp_ == 3) {
            for (uint32_t i = 0; i < rect.width; ++i) std::memcpy(p + 3 * i, key_, 3);
        } else {
            std::memset(p, key_[0], size_t(rect.width) * bpp_);
        }
    }
}

// Whether a changed pixel of the next frame can be put over the canvas by
// alpha blending and still come out as itself: it must be fully opaque.
bool apng_writer::changed_pixel_blocks_blend(const uint8_t* pixel) const {
    switch (bpp_) {
        case 1:
            // A palette entry blends by its tRNS alpha; a grey pixel is
            // transparent only when it is the key.
            if (first_.colour_type == 3) return *pixel < first_.trns_length && first_.trns[*pixel] != 255;
            return *pixel == key_[0];
        // Grey-alpha and RGBA pixels block blending unless fully opaque. An RGB pixel blocks it
        // when it equals the key, because it would vanish.
        case 2: return pixel[1] != 255;
        case 3: return std::memcmp(pixel, key_, 3) == 0;
        default: return pixel[3] != 255;
    }
}

void apng_writer::diff_frames(const uint8_t* current, const uint8_t* next, uint8_t* blend_over, int pair) {
    // The bounds start inverted, so the first changed pixel sets all four.
    uint32_t min_x = width_, min_y = height_, max_x = 0, max_y = 0;
    bool any_change = false;
    // Blending needs a transparent value for the unchanged pixels, so it is tried only when there
    // is a key.
    bool can_blend = has_key_;
    uint8_t unchanged[4] = {0, 0, 0, 0};
    // Unchanged pixels are all zeros (alpha 0) for grey-alpha and RGBA, and the key for one or
    // three bytes per pixel.
    if (bpp_ == 1) unchanged[0] = key_[0];
    if (bpp_ == 3) std::memcpy(unchanged, key_, 3);
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* c = current + y * row_bytes_;
        const uint8_t* n = next + y * row_bytes_;
        uint8_t* b = blend_over + y * row_bytes_;
        for (uint32_t x = 0; x < width_; ++x, c += bpp_, n += bpp_, b += bpp_) {
            bool changed = std::memcmp(c, n, bpp_) != 0;
            // Pixels transparent in both frames look the same whatever colour they keep.
            if (changed && (bpp_ == 2 || bpp_ == 4) && c[bpp_ - 1] == 0 && n[bpp_ - 1] == 0) changed = false;
            if (!changed) {
                // An unchanged pixel becomes transparent in the blend-over image, so blending
                // leaves the canvas as it was there.
                std::memcpy(b, unchanged, bpp_);
                continue;
            }
            std::memcpy(b, n, bpp_);
            if (can_blend && changed_pixel_blocks_blend(n)) can_blend = false;
            any_change = true;
            if (x < min_x) min_x = x;
            if (x > max_x) max_x = x;
            if (y < min_y) min_y = y;
            if (y > max_y) max_y = y;
        }
    }
    rectangle rect;
    // For example, changes only at (3,2) and (5,4) give the region {3, 2, 3, 3}.
    if (any_change) rect = {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    // The replace candidate is always measured. The blend candidate is measured only when no
    // changed pixel blocks blending.
    measure_frame_rect(next, rect, 2 * pair);
    if (can_blend) measure_frame_rect(blend_over, rect, 2 * pair + 1);
}

bool apng_writer::filter_rect_rows(const uint8_t* image, const rectangle& rect, uint8_t* out, z_stream* stream) {
    const size_t length = size_t(rect.width) * bpp_;
    const size_t offset = size_t(rect.x) * bpp_;
    const size_t stride = length + 1;
    for (uint32_t r = 0; r < rect.height; ++r) {
        const uint8_t* row = image + (rect.y + r) * row_bytes_ + offset;
        // The row above within the same image feeds Up, Average and Paeth. The region's first row
        // has none, just as PNG treats an image's first row.
        const uint8_t* prev = r > 0 ? row - row_bytes_ : nullptr;
        uint8_t* best = filter_rows_.data();
        best[0] = filter_none;
        std::memcpy(best + 1, row, length);
        if (flags_.use_row_filters) {
            // Filter none is the first best; a filter replaces the current best only with a
            // strictly lower score, so ties keep the earlier type.
            uint32_t best_score = row_score(best + 1, length, UINT32_MAX);
            const struct {
                uint8_t type;
                bool allowed;
            } trials[] = {
                {filter_sub, !flags_.average_filter_only},
                {filter_up, prev != nullptr && !flags_.average_filter_only},
                {filter_average, prev != nullptr},
                {filter_paeth, prev != nullptr && !flags_.average_filter_only},
            };
            for (const auto& trial : trials) {
                if (!trial.allowed) continue;
                // The slot index is the filter type.
                uint8_t* candidate = filter_rows_.data() + stride * trial.type;
                candidate[0] = trial.type;
                filter_row(trial.type, row, prev, length, bpp_, candidate + 1);
                const uint32_t score = row_score(candidate + 1, length, best_score);
                if (score < best_score) {
                    best_score = score;
                    best = candidate;
                }
            }
        }
        // With out, the chosen rows are copied for the final compression; without it they go to
        // the measuring stream, which must take every byte.
        if (out) {
            std::memcpy(out + r * stride, best, stride);
        } else {
            stream->next_in = best;
            stream->avail_in = uInt(stride);
            // Leftover input means the output room ran out, and the measurement fails.
            if (zdeflate::deflate_stream(stream, Z_NO_FLUSH) != Z_OK || stream->avail_in != 0) return false;
        }
    }
    return true;
}

bool apng_writer::measure_frame_rect(const uint8_t* image, const rectangle& rect, int number) {
    // Filtered rows are measured with the Z_FILTERED stream.
    z_stream* stream = &streams_[flags_.use_row_filters ? 1 : 0];
    stream->next_out = measure_out_.data();
    stream->avail_out = uInt(room_);
    stream->data_type = 0;
    // Z_STREAM_END comes only when the whole stream fits in room_ bytes; otherwise the candidate
    // is marked invalid.
    const bool ok = filter_rect_rows(image, rect, nullptr, stream) && zdeflate::deflate_stream(stream, Z_FINISH) == Z_STREAM_END;
    frame_candidate& candidate = candidates_[number];
    candidate.image = image;
    candidate.rect = rect;
    candidate.filtered = flags_.use_row_filters;
    candidate.size = uint32_t(stream->total_out);
    candidate.valid = ok;
    // Resetting keeps the stream's allocations for the next candidate.
    zdeflate::deflate_reset(stream);
    return ok;
}

bool apng_writer::compress_frame_rect(int number) {
    const frame_candidate& candidate = candidates_[number];
    const rectangle& rect = candidate.rect;
    const size_t stride = size_t(rect.width) * bpp_ + 1;
    const size_t length = stride * rect.height;
    if (candidate.filtered) {
        // The filters are picked again by the same scores, so the rows compressed are the rows
        // measured.
        filter_rect_rows(candidate.image, rect, raw_rows_.data(), nullptr);
    } else {
        for (uint32_t r = 0; r < rect.height; ++r) {
            raw_rows_[r * stride] = filter_none;
            std::memcpy(&raw_rows_[r * stride + 1], candidate.image + (rect.y + r) * row_bytes_ + size_t(rect.x) * bpp_,
                        stride - 1);
        }
    }
    frame_data_.clear();
    if (job_.png_level <= 2) {
        mlevel::DeflateEncoder* encoder = mlevel::create_deflate_encoder(multilevel_codes[job_.png_level]);
        if (!encoder) return false;
        frame_data_.resize(size_t(mlevel::zlib_encode_bound(encoder, length)));
        const uint64_t written = mlevel::zlib_encode(encoder, raw_rows_.data(), length, frame_data_.data(),
                                                     frame_data_.size());
        mlevel::destroy_deflate_encoder(encoder);
        frame_data_.resize(size_t(written));
    } else {
        // Level 3 uses 2 iterations; higher levels use 4.
        const uint32_t iterations = job_.png_level == 3 ? zopfli_iterations_level3 : zopfli_iterations_highest;
        frame_data_ = zopfli_zlib_compress(raw_rows_.data(), length, iterations, job_.threads);
    }
    // A frame that did not compress fails the file: writing another frame's
    // data in its place would corrupt the animation.
    return !frame_data_.empty() && frame_data_.size() < room_;
}

// The file written so far and the compressed frame about to go in already
// make it longer than `largest_`: whatever follows only adds to it.
bool apng_writer::still_within_largest() {
    // Once set, the flag stays set. For example, with largest_ 5000, 4000 bytes already written
    // and a 1200-byte frame waiting, the write stops.
    if (out_.size() + frame_data_.size() > largest_) beyond_largest_ = true;
    return !beyond_largest_;
}

bool apng_writer::compress_whole(const apng_frame& frame) {
    const rectangle whole{0, 0, width_, height_};
    // Slot 0 is reused for a full-canvas replace.
    return measure_frame_rect(frame.pixels.data(), whole, 0) && compress_frame_rect(0);
}

bool apng_writer::write(uint32_t play_count, size_t offset) {
    const size_t count = frames_.size();
    // offset is 1 when there is a hidden default image, and at least one frame must follow it.
    if (offset > 1 || offset >= count || !prepare()) return false;
    // A hidden default image makes the file animated even with one animation frame; a single frame
    // without one becomes a plain PNG.
    const bool animated = count - offset > 1 || offset > 0;

    out_.assign(png_file_signature, png_file_signature + 8);
    uint8_t ihdr[13];
    put_u32(ihdr, width_);
    put_u32(ihdr + 4, height_);
    // Bit depth 8; compression, filter and interlace methods 0.
    ihdr[8] = 8;
    ihdr[9] = uint8_t(first_.colour_type);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    write_chunk("IHDR", ihdr, sizeof(ihdr));
    if (animated) {
        uint8_t actl[8];
        // The frame count leaves out the hidden default image.
        put_u32(actl, uint32_t(count - offset));
        put_u32(actl + 4, play_count);
        write_chunk("acTL", actl, sizeof(actl));
    }
    // PLTE and tRNS go after acTL and before any image data.
    if (first_.palette_count > 0) write_chunk("PLTE", first_.palette, size_t(first_.palette_count) * 3);
    if (first_.trns_length > 0) write_chunk("tRNS", first_.trns, size_t(first_.trns_length));

    if (offset == 1) {
        // The default image outside the animation: IDAT without an fcTL.
        if (!compress_whole(frames_[0]) || !still_within_largest()) return false;
        write_frame_data(0);
    }
    // frame_data_ now holds the first animation frame, which is written in the loop after its
    // fcTL.
    if (!compress_whole(frames_[offset]) || !still_within_largest()) return false;
    rectangle current{0, 0, width_, height_};
    uint8_t blend = 0;
    for (size_t i = offset; i + 1 < count; ++i) {
        const uint8_t* current_pixels = frames_[i].pixels.data();
        const uint8_t* next_pixels = frames_[i + 1].pixels.data();
        // Clearing the flags keeps a pair that is not tried this round from winning with stale
        // sizes.
        for (frame_candidate& candidate : candidates_) candidate.valid = false;
        diff_frames(current_pixels, next_pixels, blend_over_[0].data(), 0);
        if (has_key_) {
            std::memcpy(background_.data(), current_pixels, background_.size());
            fill_key(background_.data(), current);
            diff_frames(background_.data(), next_pixels, blend_over_[1].data(), 1);
        }
        // Restoring "previous" needs a canvas from before the current frame, which the first
        // animation frame lacks; the reader likewise turns that frame's dispose 2 into 1.
        if (i > offset) diff_frames(rest_.data(), next_pixels, blend_over_[2].data(), 2);
        int best = -1;
        for (int n = 0; n < candidate_count; ++n) {
            if (candidates_[n].valid && (best < 0 || candidates_[n].size < candidates_[best].size)) best = n;
        }
        // With no valid candidate the file cannot be written.
        if (best < 0) return false;
        const uint8_t dispose = uint8_t(best / 2);
        // Frame i's region and blend were chosen in the round before (a full replace for the first
        // frame); its dispose is chosen now, from the next frame's best encoding.
        write_fctl(frames_[i], current, dispose, blend);
        write_frame_data(i);
        // rest_ becomes the canvas after frame i's dispose. With dispose 2 the canvas goes back to
        // how it was before frame i, which rest_ already holds.
        if (dispose != 2) {
            std::memcpy(rest_.data(), current_pixels, rest_.size());
            if (dispose == 1) fill_key(rest_.data(), current);
        }
        current = candidates_[best].rect;
        blend = uint8_t(best % 2);
        // The next frame is compressed now, while the image its candidate points to is still
        // intact.
        if (!compress_frame_rect(best) || !still_within_largest()) return false;
    }
    // The last frame always gets dispose 0.
    if (animated) write_fctl(frames_[count - 1], current, 0, blend);
    // For a plain PNG this is frame 0's IDAT, with no fcTL before it.
    write_frame_data(count - 1);
    write_chunk("IEND", nullptr, 0);
    return true;
}

}  // namespace

void fit_zlib_window(uint8_t* stream, size_t length, uint64_t frame_bytes) {
    // The header needs both bytes.
    if (length < 2) return;
    const uint32_t cmf = stream[0];
    // Only deflate streams (method 8) with CINFO at most 7 are changed.
    if ((cmf & 15) != 8 || (cmf >> 4) > 7) return;
    uint32_t cinfo = cmf >> 4;
    uint64_t half_window = uint64_t(1) << (cinfo + 7);
    // A deflate distance never reaches past the start of the data, so a window as large as the
    // data is enough. For frame_bytes 1000, CINFO drops from 7 to 2, a 1024-byte window; the
    // smallest window reached is 256 bytes (CINFO 0).
    while (half_window >= frame_bytes && half_window >= 256) {
        --cinfo;
        half_window >>= 1;
    }
    if (cinfo == (cmf >> 4)) return;
    const uint32_t new_cmf = cinfo * 16 + 8;
    const uint32_t top_bits = stream[1] & 0xE0;
    stream[0] = uint8_t(new_cmf);
    // Keeps the FLEVEL and FDICT bits and sets FCHECK so that CMF x 256 + FLG is divisible by 31.
    stream[1] = uint8_t(top_bits | (31 - (new_cmf * 256 + top_bits) % 31));
}

std::vector<uint8_t> zopfli_zlib_compress(const uint8_t* in, size_t length, uint32_t iterations, uint32_t threads) {
    zopfli::Zopflioptions options;
    zopfli::zopfli_init_options(&options, zopfli_frame_mode, threads, 1, int32_t(iterations), 0);
    unsigned char bit_position = 0;
    unsigned char* deflated = nullptr;
    size_t deflated_size = 0;
    // One raw deflate stream, with its last block marked final.
    zopfli::zopfli_deflate(&options, 1, in, length, &bit_position, &deflated, &deflated_size);
    std::vector<uint8_t> out;
    if (deflated_size > 0) {
        const uint32_t adler = uint32_t(::adler32(::adler32(0, nullptr, 0), in, uInt(length)));
        out.reserve(deflated_size + 6);
        // A zlib header for deflate with a 32K window and maximum compression; fit_zlib_window may
        // narrow the window later.
        out.push_back(0x78);
        out.push_back(0xDA);
        out.insert(out.end(), deflated, deflated + deflated_size);
        // The Adler-32 trailer, big-endian.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
    }
    // The zopfli buffer is freed even when it produced nothing.
    std::free(deflated);
    return out;
}

int save_apng(std::vector<uint8_t>& out, const std::vector<apng_frame>& frames, uint32_t play_count,
              size_t first_frame_offset, const apng_filter_flags& flags, image_job& job, size_t largest) {
    out.clear();
    if (frames.empty()) return 1;
    job.width = frames.front().width;
    job.height = frames.front().height;
    job.pixel_count = job.width * job.height;
    bool written = false;
    bool beyond_largest = false;
    try {
        apng_writer writer(out, frames, flags, job, largest);
        written = writer.write(play_count, first_frame_offset);
        beyond_largest = writer.beyond_largest();
    } catch (const std::bad_alloc&) {
        // Catches running out of memory anywhere in the write, including a chunk that write_chunk
        // could not add.
        written = false;
    }
    // The end of the file may take it past the bound too.
    if (written && out.size() > largest) beyond_largest = true;
    if (written && !beyond_largest) return 0;
    out.clear();
    // Returns 0 on success, apng_beyond_largest when the file would pass `largest`, and 1 for any
    // other failure; on failure the output is left empty.
    return beyond_largest ? apng_beyond_largest : 1;
}
