#include "core/png/apng_reader.h"

#include <cstring>
#include <new>

#include "core/png/codec/codec_state.h"
#include "core/png/codec/decode.h"

namespace {

constexpr uint32_t actl_length = 8;
constexpr uint32_t fctl_length = 26;
constexpr uint32_t largest_sequence_or_count = 0x7FFFFFFF;

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t read_u16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Gives `image` the RGBA8 pixel block of a width x height image and its row
// table.
void adopt_pixels(ImageRows& image, uint32_t width, uint32_t height, std::vector<uint8_t>& pixels) {
    image.free();
    image.pixels.swap(pixels);
    image.rows.resize(height);
    image.width = width;
    image.height = height;
    image.bytes_per_pixel = 4;
    for (uint32_t y = 0; y < height; ++y) image.rows[y] = image.pixels.data() + image.row_bytes() * y;
}

struct frame_control {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t delay_num = 1, delay_den = 10;
    uint32_t dispose = 0, blend = 0;
};

class apng_reader {
public:
    apng_reader(const uint8_t* data, size_t size, apng_animation& animation)
        : data_(data), size_(size), animation_(animation) {}
    bool read();

private:
    bool read_header();
    bool read_as_still();
    bool handle_actl(const uint8_t* chunk, uint32_t length);
    bool handle_fctl(const uint8_t* chunk, uint32_t length);
    bool handle_fdat(const uint8_t* chunk, uint32_t length);
    bool handle_iend();
    bool check_sequence(const uint8_t* field);
    bool decode_frame(ImageRows& raw);
    bool end_frame();
    bool strip_fits(uint64_t images) const;

    const uint8_t* data_;
    size_t size_;
    apng_animation& animation_;
    // The file as the still decoder read it: its colour mode (palette and
    // key) decodes every frame; raw mode RGBA8.
    lodepng::State state_;
    std::vector<uint8_t> default_pixels_;  // the IDAT image, RGBA8
    std::vector<uint8_t> frame_data_;      // the running fdAT frame's data, joined
    uint32_t canvas_width_ = 0, canvas_height_ = 0;
    ImageRows canvas_;
    frame_control control_;
    bool animated_ = false;
    bool image_data_seen_ = false;
    bool frame_has_data_ = false;
    uint32_t image_index_ = 0;  // 0 while the IDAT image is read, then one per fdAT frame
    uint32_t frames_declared_ = 0;
    uint32_t fctl_count_ = 0;
    uint32_t next_sequence_ = 0;
};

// The strip holds every image read, the hidden default image too.
bool apng_reader::strip_fits(uint64_t images) const {
    return images * canvas_height_ <= apng_max_strip_rows &&
           images * canvas_height_ * canvas_width_ <= apng_max_strip_pixels;
}

bool apng_reader::read_header() {
    if (size_ < 8 + 25 || std::memcmp(data_, png_signature, 8) != 0) return false;
    const uint8_t* chunk = data_ + 8;
    if (read_u32(chunk) != 13 || !png_chunk_type_equals(chunk, "IHDR") || !png_chunk_crc_matches(chunk)) return false;
    canvas_width_ = read_u32(chunk + 8);
    canvas_height_ = read_u32(chunk + 12);
    if (canvas_width_ < 1 || canvas_width_ > apng_max_side || canvas_height_ < 1 || canvas_height_ > apng_max_side)
        return false;
    if (!strip_fits(1)) return false;
    control_.width = canvas_width_;
    control_.height = canvas_height_;
    return canvas_.init(canvas_width_, canvas_height_, 4);
}

// The whole file through the still decoder: whatever it refuses, the
// animation is refused for with the same code.
bool apng_reader::read_as_still() {
    uint32_t width = 0, height = 0;
    const uint32_t code = decode_png(default_pixels_, width, height, state_, data_, size_);
    if (code != 0) {
        animation_.decode_error = code;
        return false;
    }
    if (colour_key_out_of_range(state_.file_info.colour)) {
        animation_.colour_key_out_of_range = true;
        return false;
    }
    return width == canvas_width_ && height == canvas_height_;
}

bool apng_reader::check_sequence(const uint8_t* field) {
    if (read_u32(field) != next_sequence_ || next_sequence_ > largest_sequence_or_count) return false;
    ++next_sequence_;
    return true;
}

bool apng_reader::handle_actl(const uint8_t* chunk, uint32_t length) {
    // One acTL, before the image data.
    if (animated_ || image_data_seen_ || length != actl_length) return false;
    frames_declared_ = read_u32(chunk + 8);
    if (frames_declared_ == 0 || frames_declared_ > largest_sequence_or_count) return false;
    // A file that announces more frames than fit is refused before any of
    // them is decoded; the fcTL count is held to the announced one.
    if (frames_declared_ > apng_max_frames || !strip_fits(frames_declared_)) return false;
    animated_ = true;
    animation_.default_skipped = true;
    animation_.play_count = read_u32(chunk + 12);
    return true;
}

// The pixels of the frame that just ended, at the size of its region: the
// IDAT image as the still decode left it, or the frame's joined fdAT data
// decoded with the file's colour mode.
bool apng_reader::decode_frame(ImageRows& raw) {
    if (image_index_ == 0) {
        adopt_pixels(raw, canvas_width_, canvas_height_, default_pixels_);
        return true;
    }
    std::vector<uint8_t> pixels;
    const uint32_t code =
        decode_png_image_data(pixels, control_.width, control_.height, state_, frame_data_.data(), frame_data_.size());
    std::vector<uint8_t>().swap(frame_data_);
    if (code != 0) {
        animation_.decode_error = code;
        return false;
    }
    adopt_pixels(raw, control_.width, control_.height, pixels);
    return true;
}

// Composes the finished frame onto the canvas, appends the canvas and
// prepares the canvas of the next frame by the frame's dispose op.
bool apng_reader::end_frame() {
    if (!frame_has_data_) return false;
    if (!strip_fits(uint64_t(animation_.frames.size()) + 1)) return false;
    ImageRows raw;
    if (!decode_frame(raw)) return false;
    const bool hidden_default = animation_.default_skipped && animation_.frames.empty();
    ImageRows next;
    if (!next.init(canvas_width_, canvas_height_, 4)) return false;
    if (control_.dispose == 2) std::memcpy(next.pixels.data(), canvas_.pixels.data(), canvas_.pixels.size());
    compose_frame(canvas_, raw, control_.blend, control_.x, control_.y, control_.width, control_.height);
    // The animation itself starts on a transparent canvas, whatever the
    // hidden default image showed.
    if (control_.dispose != 2 && !hidden_default) {
        std::memcpy(next.pixels.data(), canvas_.pixels.data(), canvas_.pixels.size());
        if (control_.dispose == 1) {
            for (uint32_t row = 0; row < control_.height; ++row)
                std::memset(next.rows[control_.y + row] + size_t(control_.x) * 4, 0, size_t(control_.width) * 4);
        }
    }
    canvas_.delay_num = control_.delay_num;
    canvas_.delay_den = control_.delay_den;
    try {
        animation_.frames.push_back(std::move(canvas_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    canvas_ = std::move(next);
    frame_has_data_ = false;
    return true;
}

bool apng_reader::handle_fctl(const uint8_t* chunk, uint32_t length) {
    if (!animated_ || length != fctl_length || fctl_count_ >= frames_declared_) return false;
    const uint8_t* field = chunk + 8;
    if (!check_sequence(field)) return false;
    frame_control next;
    next.width = read_u32(field + 4);
    next.height = read_u32(field + 8);
    next.x = read_u32(field + 12);
    next.y = read_u32(field + 16);
    next.delay_num = read_u16(field + 20);
    next.delay_den = read_u16(field + 22);
    next.dispose = field[24];
    next.blend = field[25];
    if (next.width < 1 || next.width > apng_max_side || next.height < 1 || next.height > apng_max_side ||
        uint64_t(next.x) + next.width > canvas_width_ || uint64_t(next.y) + next.height > canvas_height_ ||
        next.dispose > 2 || next.blend > 1)
        return false;
    if (image_data_seen_) {
        if (!end_frame()) return false;
        ++image_index_;
    } else {
        // The IDAT image is the first frame of the animation; a second fcTL
        // before any image data would be a frame without data. That image
        // fills the canvas, and a viewer without animation support shows all
        // of it: a frame region of another size or place would make the two
        // kinds of viewer show different pictures.
        if (fctl_count_ > 0 || next.x != 0 || next.y != 0 || next.width != canvas_width_ ||
            next.height != canvas_height_)
            return false;
        animation_.default_skipped = false;
    }
    // The first frame of the animation replaces the canvas, and there is no
    // earlier canvas for "previous" to restore.
    if (animation_.frames.size() == (animation_.default_skipped ? 1u : 0u)) {
        next.blend = 0;
        if (next.dispose == 2) next.dispose = 1;
    }
    control_ = next;
    ++fctl_count_;
    return true;
}

bool apng_reader::handle_fdat(const uint8_t* chunk, uint32_t length) {
    // fdAT carries the data of the frames after the IDAT image.
    if (!animated_ || image_index_ < 1 || length < 4 || !check_sequence(chunk + 8)) return false;
    try {
        frame_data_.insert(frame_data_.end(), chunk + 12, chunk + 8 + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    frame_has_data_ = true;
    image_data_seen_ = true;
    return true;
}

bool apng_reader::handle_iend() {
    if (!image_data_seen_ || !end_frame()) return false;
    const size_t expected = size_t(fctl_count_) + (animation_.default_skipped ? 1 : 0);
    return animated_ && fctl_count_ == frames_declared_ && animation_.frames.size() == expected;
}

bool apng_reader::read() {
    if (!read_header() || !read_as_still()) return false;
    size_t pos = 8 + 25;
    while (pos + 12 <= size_) {
        const uint8_t* chunk = data_ + pos;
        const uint32_t length = read_u32(chunk);
        if (length > apng_max_chunk_length || uint64_t(length) + 12 > size_ - pos) return false;
        // The still decode has compared every chunk's CRC up to this IEND.
        if (!png_chunk_type_is_letters(chunk)) return false;
        bool ok = true;
        if (png_chunk_type_equals(chunk, "acTL")) {
            ok = handle_actl(chunk, length);
        } else if (png_chunk_type_equals(chunk, "fcTL")) {
            ok = handle_fctl(chunk, length);
        } else if (png_chunk_type_equals(chunk, "IDAT")) {
            // Only the first image is IDAT data; the still decode has read it.
            ok = image_index_ == 0;
            frame_has_data_ = image_data_seen_ = true;
        } else if (png_chunk_type_equals(chunk, "fdAT")) {
            ok = handle_fdat(chunk, length);
        } else if (png_chunk_type_equals(chunk, "IEND")) {
            return handle_iend();
        }
        // Every other chunk has passed the still decoder's walk; none changes
        // the pixels.
        if (!ok) return false;
        pos += size_t(length) + 12;
    }
    return false;  // no IEND
}

}  // namespace

void compose_frame(ImageRows& canvas, const ImageRows& raw, uint32_t blend, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height) {
    for (uint32_t i = 0; i < height; ++i) {
        const uint8_t* source = raw.rows[i];
        uint8_t* target = canvas.rows[y + i] + size_t(x) * 4;
        if (blend == 0) {
            std::memcpy(target, source, size_t(width) * 4);
            continue;
        }
        for (uint32_t j = 0; j < width; ++j, source += 4, target += 4) {
            const uint32_t source_alpha = source[3];
            if (source_alpha == 255 || target[3] == 0) {
                std::memcpy(target, source, 4);
            } else if (source_alpha != 0) {
                const uint32_t u = source_alpha * 255;
                const uint32_t v = (255 - source_alpha) * target[3];
                const uint32_t a = u + v;
                for (int c = 0; c < 3; ++c) target[c] = uint8_t((source[c] * u + target[c] * v) / a);
                target[3] = uint8_t(a / 255);
            }
        }
    }
}

bool load_apng(const uint8_t* data, size_t size, apng_animation& animation) {
    animation = apng_animation{};
    apng_reader reader(data, size, animation);
    return reader.read();
}
