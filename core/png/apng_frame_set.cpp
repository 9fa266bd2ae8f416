/*
 * Shrinks a set of decoded APNG frame records to a smaller pixel layout and manages their
 * transparency key and delays. reduce_frame_colours picks a reducer by the first record's colour
 * type. Each reducer scans every pixel with for_each_pixel, recording distinct colours
 * (colour_table), opaque greys (grey_marks) or taken key-grid colours (key_grid_marks). It then
 * rewrites all records as palette, grey, grey-alpha or RGB, or leaves them as they are. The first
 * record alone carries the set's palette and trns bytes. merge_duplicate_frames folds runs of
 * equal frames, summing their delays with combine_delays, and choose_transparent_key and
 * find_transparent_key write and read the key in the first record.
 */
#include "core/png/apng_frame_set.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// The largest value of a 16-bit unsigned field; combine_delays refuses a sum whose numerator or
// denominator would exceed it.
constexpr uint32_t largest_delay_field = 0xFFFF;
constexpr int key_grid_colours = 4096;  // RGB colours whose channels are multiples of 16
// A set that could be grey or palette becomes grey only when it has more than this many distinct
// table entries; with 100 greys it becomes a palette instead.
constexpr uint32_t grey_set_min_entries = 128;

// The distinct colours of a set in order of first appearance, up to 256.
struct colour_table {
    struct entry {
        // Pixels of this colour seen so far.
        uint32_t count;
        uint8_t r, g, b, a;
    };
    entry entries[256];
    int used = 0;
    bool overflowed = false;
    int last = -1;  // the entry of the previous pixel, to skip the search on runs

    colour_table() {
        // Unused entries start as opaque greys equal to their index with count 0, so the
        // transparent entry convert_to_palette appends by setting only its alpha gets grey value
        // `used` and count 0.
        for (int i = 0; i < 256; ++i) entries[i] = {0, uint8_t(i), uint8_t(i), uint8_t(i), 255};
    }
    int find(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        // A run of one colour hits the cached entry without a search; a miss returns -1 and leaves
        // the cache as it was.
        if (last >= 0 && matches(entries[last], r, g, b, a)) return last;
        for (int i = 0; i < used; ++i) {
            if (matches(entries[i], r, g, b, a)) return last = i;
        }
        return -1;
    }
    void count(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        if (overflowed) return;
        // After 256 distinct colours the 257th sets overflowed and every later call returns at
        // once, so the counts are then incomplete and callers give up on a palette.
        int i = find(r, g, b, a);
        if (i < 0) {
            if (used == 256) {
                overflowed = true;
                return;
            }
            // The new entry becomes the cache so the rest of its run takes the fast path.
            i = last = used++;
            entries[i] = {0, r, g, b, a};
        }
        ++entries[i].count;
    }
    static bool matches(const entry& e, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        return e.r == r && e.g == g && e.b == b && e.a == a;
    }
};

struct grey_marks {
    // One flag per grey level used by an opaque pixel.
    bool used[256] = {};
    // The lowest grey value no pixel uses, or -1 when all 256 are in use.
    int lowest_free() const {
        for (int v = 0; v < 256; ++v)
            if (!used[v]) return v;
        return -1;
    }
};

struct key_grid_marks {
    bool used[key_grid_colours] = {};
    void mark(uint8_t r, uint8_t g, uint8_t b) {
        // Only colours whose channels are all multiples of 16 are tracked; (32,16,240) sets index
        // 2*256+1*16+15 = 543.
        if (r % 16 == 0 && g % 16 == 0 && b % 16 == 0) used[(r / 16) * 256 + (g / 16) * 16 + b / 16] = true;
    }
    // Red varies slowest, so (0,0,0) is tried first, then (0,0,16), and so on.
    int first_free() const {
        for (int i = 0; i < key_grid_colours; ++i)
            if (!used[i]) return i;
        return -1;
    }
};

// Gives every record the new layout: `convert` writes each pixel's new bytes
// from its old ones. The new pixel is never wider than the old one, so the
// rewrite runs in place front to back.
template <typename Convert>
void rewrite_pixels(std::vector<apng_frame>& frames, uint32_t colour_type, uint32_t bytes_per_pixel,
                    Convert convert) {
    for (apng_frame& frame : frames) {
        const size_t pixel_count = size_t(frame.width) * frame.height;
        const uint32_t old_bpp = frame.bytes_per_pixel;
        uint8_t* p = frame.pixels.data();
        for (size_t i = 0; i < pixel_count; ++i) {
            uint8_t old_pixel[4];
            // The old pixel is copied out first because the new pixel's bytes at i*bytes_per_pixel
            // overlap the old ones; at i = 0 both start at the same byte.
            std::memcpy(old_pixel, p + i * old_bpp, old_bpp);
            convert(old_pixel, p + i * bytes_per_pixel);
        }
        // Drops the tail and lets shrink_to_fit release the memory.
        frame.pixels.resize(pixel_count * bytes_per_pixel);
        frame.pixels.shrink_to_fit();
        frame.bytes_per_pixel = bytes_per_pixel;
        frame.colour_type = colour_type;
        // Row pointers are rebuilt after the new layout is set, since shrink_to_fit may move the
        // pixel buffer.
        for (uint32_t y = 0; y < frame.height; ++y) frame.rows[y] = frame.pixels.data() + frame.row_bytes() * y;
    }
}

// The key is stored as a 2-byte big-endian sample with a zero high byte; a negative key leaves the
// record without any trns.
void set_grey_key(apng_frame& first, int key) {
    std::memset(first.trns, 255, sizeof(first.trns));
    first.trns_length = 0;
    if (key >= 0) {
        first.trns[0] = 0;
        first.trns[1] = uint8_t(key);
        first.trns_length = 2;
    }
}

void set_rgb_key(apng_frame& first, int grid_index) {
    // Turns a grid index back into three 2-byte samples: 543 gives red 32, green 16 and blue 240.
    const uint8_t bytes[6] = {0, uint8_t((grid_index / 256) * 16), 0, uint8_t(((grid_index / 16) % 16) * 16), 0,
                              uint8_t((grid_index % 16) * 16)};
    std::memset(first.trns, 255, sizeof(first.trns));
    std::memcpy(first.trns, bytes, 6);
    first.trns_length = 6;
}

// Alpha ascending, then pixel count descending.
bool compare_palette_colours(const colour_table::entry& a, const colour_table::entry& b) {
    // Non-opaque entries come first so trns stays short, and stable_sort keeps first-appearance
    // order among ties.
    if (a.a != b.a) return a.a < b.a;
    return a.count > b.count;
}

// The set becomes an 8-bit palette of the table's colours. `table_colour`
// gives a pixel's (R, G, B, table alpha) from its bytes.
template <typename TableColour>
void convert_to_palette(std::vector<apng_frame>& frames, colour_table& table, bool transparent_present,
                        TableColour table_colour) {
    // A palette without a transparent entry gets one, so that the writer can
    // express unchanged pixels as transparent.
    if (!transparent_present && table.used < 256) {
        // Only alpha is set; the entry keeps the grey and zero count from the constructor and
        // sorts to the front.
        table.entries[table.used].a = 0;
        ++table.used;
    }
    std::stable_sort(table.entries, table.entries + table.used, compare_palette_colours);
    // Sorting moved the entries, so a cached index from the counting pass would point at the wrong
    // colour.
    table.last = -1;
    // Each pixel's index is its colour's position in the sorted table; a colour not found maps to
    // index 0.
    rewrite_pixels(frames, 3, 1, [&](const uint8_t* in, uint8_t* out) {
        uint8_t c[4];
        table_colour(in, c);
        *out = uint8_t(std::max(table.find(c[0], c[1], c[2], c[3]), 0));
    });
    apng_frame& first = frames.front();
    first.palette_count = table.used;
    std::memset(first.trns, 255, sizeof(first.trns));
    first.trns_length = 0;
    for (int i = 0; i < table.used; ++i) {
        const colour_table::entry& e = table.entries[i];
        first.palette[3 * i] = e.r;
        first.palette[3 * i + 1] = e.g;
        first.palette[3 * i + 2] = e.b;
        first.trns[i] = e.a;
        // trns ends just after the last non-opaque entry: alphas 0,128,255,255 give a length of 2.
        if (e.a != 255) first.trns_length = i + 1;
    }
}

// The set becomes 8-bit grey with the lowest unused grey as its key.
// `is_transparent` and `grey_of` read a pixel's old bytes. Without a free
// grey value the set keeps no key, which only works when nothing is
// transparent; otherwise the set stays as it is.
template <typename IsTransparent, typename GreyOf>
void convert_to_grey(std::vector<apng_frame>& frames, const grey_marks& greys, bool transparent_present,
                     IsTransparent is_transparent, GreyOf grey_of) {
    const int key = greys.lowest_free();
    // With transparent pixels and all 256 greys taken no key can express them, so nothing changes.
    if (transparent_present && key < 0) return;
    rewrite_pixels(frames, 0, 1, [&](const uint8_t* in, uint8_t* out) {
        *out = is_transparent(in) ? uint8_t(key) : grey_of(in);
    });
    set_grey_key(frames.front(), key);
}

// Visits every pixel of every record.
template <typename Visit>
void for_each_pixel(const std::vector<apng_frame>& frames, Visit visit) {
    // Steps by each record's own bytes_per_pixel.
    for (const apng_frame& frame : frames) {
        const size_t pixel_count = size_t(frame.width) * frame.height;
        const uint8_t* p = frame.pixels.data();
        for (size_t i = 0; i < pixel_count; ++i, p += frame.bytes_per_pixel) visit(p);
    }
}

void reduce_palette_frames(std::vector<apng_frame>& frames) {
    apng_frame& first = frames.front();
    uint8_t r[256], g[256], b[256], a[256];
    for (int i = 0; i < 256; ++i) {
        const bool in_palette = i < first.palette_count;
        // Indexes past palette_count read as opaque grey i, and indexes at or past trns_length as
        // opaque.
        r[i] = in_palette ? first.palette[3 * i] : uint8_t(i);
        g[i] = in_palette ? first.palette[3 * i + 1] : uint8_t(i);
        b[i] = in_palette ? first.palette[3 * i + 2] : uint8_t(i);
        a[i] = in_palette && i < first.trns_length ? first.trns[i] : 255;
    }
    bool used[256] = {};
    // Marks the indexes any frame uses; only those decide whether the palette can become grey.
    for_each_pixel(frames, [&](const uint8_t* p) { used[*p] = true; });
    grey_marks greys;
    bool transparent_used = false;
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        if (a[i] == 0) {
            transparent_used = true;
        } else if (a[i] == 255 && r[i] == g[i] && g[i] == b[i]) {
            greys.used[g[i]] = true;
        } else {
            return;  // a translucent or coloured entry keeps the palette
        }
    }
    // The key must avoid every grey in use; when nothing is transparent, key -1 just leaves the
    // set without a key.
    const int key = greys.lowest_free();
    if (transparent_used && key < 0) return;
    rewrite_pixels(frames, 0, 1, [&](const uint8_t* in, uint8_t* out) {
        *out = a[*in] != 0 ? g[*in] : uint8_t(std::max(key, 0));
    });
    // The grey record no longer announces a palette.
    first.palette_count = 0;
    set_grey_key(first, key);
}

void reduce_rgb_frames(std::vector<apng_frame>& frames) {
    apng_frame& first = frames.front();
    // A key exists only when the six bytes of an RGB trns are present; each of its samples is read
    // by its low byte.
    const bool has_key = first.trns_length >= 6;
    const uint8_t key_r = first.trns[1], key_g = first.trns[3], key_b = first.trns[5];
    auto is_key = [&](const uint8_t* p) { return has_key && p[0] == key_r && p[1] == key_g && p[2] == key_b; };
    colour_table table;
    grey_marks greys;
    bool transparent_present = false;
    bool all_grey = true;
    // Key pixels enter the table with alpha 0 and neither mark a grey nor clear all_grey.
    for_each_pixel(frames, [&](const uint8_t* p) {
        uint8_t alpha = 255;
        if (is_key(p)) {
            alpha = 0;
            transparent_present = true;
        } else if (p[0] == p[1] && p[1] == p[2]) {
            greys.used[p[0]] = true;
        } else {
            all_grey = false;
        }
        table.count(p[0], p[1], p[2], alpha);
    });
    // Over 256 colours the set stays RGB.
    if (table.overflowed) return;
    if (all_grey && uint32_t(table.used) > grey_set_min_entries) {
        convert_to_grey(frames, greys, transparent_present, is_key, [](const uint8_t* in) { return in[0]; });
        return;
    }
    convert_to_palette(frames, table, transparent_present, [&](const uint8_t* in, uint8_t* c) {
        c[0] = in[0];
        c[1] = in[1];
        c[2] = in[2];
        c[3] = is_key(in) ? 0 : 255;
    });
}

void reduce_grey_alpha_frames(std::vector<apng_frame>& frames) {
    apng_frame& first = frames.front();
    // A grey-alpha set carries no trns, so any stale bytes are cleared before a conversion fills
    // them.
    std::memset(first.trns, 255, sizeof(first.trns));
    colour_table table;
    grey_marks greys;
    bool transparent_present = false;
    bool no_translucent = true;
    for_each_pixel(frames, [&](const uint8_t* p) {
        if (p[1] == 0)
            transparent_present = true;
        else if (p[1] == 255)
            greys.used[p[0]] = true;
        else
            no_translucent = false;
        // Transparent pixels of different grey values count as different entries.
        table.count(p[0], p[0], p[0], p[1]);
    });
    // Over 256 entries the set stays grey-alpha.
    if (table.overflowed) return;
    // With only fully transparent or opaque pixels, grey with a key is chosen whatever the entry
    // count.
    if (no_translucent) {
        convert_to_grey(
            frames, greys, transparent_present, [](const uint8_t* in) { return in[1] == 0; },
            [](const uint8_t* in) { return in[0]; });
        return;
    }
    convert_to_palette(frames, table, transparent_present, [](const uint8_t* in, uint8_t* c) {
        c[0] = c[1] = c[2] = in[0];
        c[3] = in[1];
    });
}

void reduce_rgba_frames(std::vector<apng_frame>& frames) {
    apng_frame& first = frames.front();
    std::memset(first.trns, 255, sizeof(first.trns));
    colour_table table;
    grey_marks greys;
    key_grid_marks grid;
    bool transparent_present = false;
    bool no_translucent = true;
    bool all_grey = true;
    for_each_pixel(frames, [&](const uint8_t* p) {
        if (p[3] == 0)
            transparent_present = true;
        else if (p[3] == 255)
            grid.mark(p[0], p[1], p[2]);
        else
            no_translucent = false;
        // The colour under a fully transparent pixel does not count against greyness.
        if (p[3] != 0) {
            if (p[0] == p[1] && p[1] == p[2])
                greys.used[p[0]] = true;
            else
                all_grey = false;
        }
        table.count(p[0], p[1], p[2], p[3]);
    });
    if (table.overflowed) {
        if (all_grey) {
            // Blue is kept as the grey; for every visible pixel it equals red and green.
            rewrite_pixels(frames, 4, 2, [](const uint8_t* in, uint8_t* out) {
                out[0] = in[2];
                out[1] = in[3];
            });
        } else if (no_translucent) {
            const int index = grid.first_free();
            if (index < 0) return;
            set_rgb_key(first, index);
            const uint8_t key[3] = {first.trns[1], first.trns[3], first.trns[5]};
            rewrite_pixels(frames, 2, 3, [&](const uint8_t* in, uint8_t* out) {
                // Transparent pixels take the key colour; opaque ones keep their RGB.
                std::memcpy(out, in[3] == 0 ? key : in, 3);
            });
        }
        return;
    }
    // Grey also needs no translucent pixels and more than grey_set_min_entries entries.
    if (no_translucent && all_grey && uint32_t(table.used) > grey_set_min_entries) {
        convert_to_grey(
            frames, greys, transparent_present, [](const uint8_t* in) { return in[3] == 0; },
            [](const uint8_t* in) { return in[0]; });
        return;
    }
    convert_to_palette(frames, table, transparent_present,
                       [](const uint8_t* in, uint8_t* c) { std::memcpy(c, in, 4); });
}

}  // namespace

void clear_transparent_colours(apng_frame& frame) {
    // Only grey-alpha and RGBA records are touched; the alpha is each pixel's last byte.
    if (frame.colour_type != 4 && frame.colour_type != 6) return;
    const uint32_t bpp = frame.bytes_per_pixel;
    const size_t pixel_count = size_t(frame.width) * frame.height;
    uint8_t* p = frame.pixels.data();
    for (size_t i = 0; i < pixel_count; ++i, p += bpp) {
        // Zeroing the colour under alpha 0 lets frames that differ only there compare equal byte
        // for byte.
        if (p[bpp - 1] == 0) std::memset(p, 0, bpp - 1);
    }
}

// A zero denominator counts as apng_delay_den_for_zero. Equal denominators just add numerators;
// otherwise the sum is cross-multiplied and reduced: 1/10 + 1/25 = 35/250 = 7/50. 40000/100 +
// 30000/100 gives 70000, so false is returned and num and den stay unwritten.
bool combine_delays(uint32_t num_a, uint32_t den_a, uint32_t num_b, uint32_t den_b, uint32_t& num,
                    uint32_t& den) {
    if (den_a == 0) den_a = apng_delay_den_for_zero;
    if (den_b == 0) den_b = apng_delay_den_for_zero;
    uint64_t n, d;
    if (den_a == den_b) {
        n = uint64_t(num_a) + num_b;
        d = den_b;
    } else {
        n = uint64_t(num_a) * den_b + uint64_t(num_b) * den_a;
        d = uint64_t(den_a) * den_b;
        const uint64_t divisor = std::gcd(n, d);
        if (divisor > 1) {
            n /= divisor;
            d /= divisor;
        }
    }
    if (n > largest_delay_field || d > largest_delay_field) return false;
    num = uint32_t(n);
    den = uint32_t(d);
    return true;
}

// One pass that compacts the list in place: `kept` is the last record that
// stays; an equal frame after it takes its place with the summed delay.
// Removing each merged record from the middle of the list instead would move
// every record behind it, which for tens of thousands of equal frames costs
// minutes.
void merge_duplicate_frames(std::vector<apng_frame>& frames, size_t first) {
    // Records before `first` are never merged; with fewer than two after it nothing can be.
    if (frames.size() <= first + 1) return;
    size_t kept = first;
    for (size_t next = first + 1; next < frames.size(); ++next) {
        apng_frame& a = frames[kept];
        apng_frame& b = frames[next];
        uint32_t num = 0, den = 0;
        // Only pixel bytes and a representable delay sum decide equality, not geometry or delays
        // alone.
        const bool same = a.pixels.size() == b.pixels.size() &&
                          std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0 &&
                          combine_delays(a.delay_num, a.delay_den, b.delay_num, b.delay_den, num, den);
        if (!same) {
            // A differing record moves to the slot after `kept`, or stays when it is already
            // there.
            if (++kept != next) frames[kept] = std::move(b);
            continue;
        }
        // For A, A, B with delays 1/10 each the result is A with 2/10, then B.
        b.delay_num = num;
        b.delay_den = den;
        // The first record describes the set; the record that takes its
        // place inherits that description.
        if (kept == 0) {
            b.colour_type = a.colour_type;
            b.palette_count = a.palette_count;
            b.trns_length = a.trns_length;
            std::memcpy(b.palette, a.palette, sizeof(b.palette));
            std::memcpy(b.trns, a.trns, sizeof(b.trns));
        }
        a = std::move(b);
    }
    // Drops the moved-from records after the last kept one.
    frames.erase(frames.begin() + std::ptrdiff_t(kept + 1), frames.end());
}

void reduce_frame_colours(std::vector<apng_frame>& frames) {
    // An empty set is left alone; grey and other colour types pass through unchanged.
    if (frames.empty()) return;
    switch (frames.front().colour_type) {
        case 2: reduce_rgb_frames(frames); break;
        case 3: reduce_palette_frames(frames); break;
        case 4: reduce_grey_alpha_frames(frames); break;
        case 6: reduce_rgba_frames(frames); break;
        default: break;
    }
}

void choose_transparent_key(std::vector<apng_frame>& frames) {
    // A record that already has a trns keeps it; when no grey or grid colour is free the set stays
    // without a key.
    if (frames.empty() || frames.front().trns_length != 0) return;
    apng_frame& first = frames.front();
    if (first.colour_type == 0) {
        grey_marks greys;
        for_each_pixel(frames, [&](const uint8_t* p) { greys.used[*p] = true; });
        const int key = greys.lowest_free();
        if (key >= 0) set_grey_key(first, key);
    } else if (first.colour_type == 2) {
        key_grid_marks grid;
        for_each_pixel(frames, [&](const uint8_t* p) { grid.mark(p[0], p[1], p[2]); });
        const int index = grid.first_free();
        if (index >= 0) set_rgb_key(first, index);
    }
}

bool find_transparent_key(const apng_frame& first, transparent_key& key) {
    if (first.colour_type == 0) {
        // Grey and RGB keys are read by the low byte of each 2-byte sample.
        if (first.trns_length < 2) return false;
        key.bytes[0] = first.trns[1];
        return true;
    }
    if (first.colour_type == 2) {
        if (first.trns_length < 6) return false;
        key.bytes[0] = first.trns[1];
        key.bytes[1] = first.trns[3];
        key.bytes[2] = first.trns[5];
        return true;
    }
    // Otherwise the key is the first index whose trns alpha is 0, searching at most 256 entries.
    for (int i = 0; i < first.trns_length && i < 256; ++i) {
        if (first.trns[i] == 0) {
            key.bytes[0] = uint8_t(i);
            return true;
        }
    }
    return false;
}
