#include "core/png/colour_profile.h"

#include <lcms2.h>
#include <png.h>

#include "core/platform.h"
#include "core/png/libpng_memory.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace {

// The colour space libpng holds after reading a file's chunks up to the image
// data, as its getters report it. libpng stops taking colour-space chunks at
// the first bad one and then marks the whole colour space invalid: it drops
// the profile and the sRGB mark, yet the gamma and chromaticities it took
// before stay in force (its getters give them and its gamma handling uses
// them), while those after the bad chunk are ignored.
struct libpng_colour_state {
    bool has_gamma = false;
    png_fixed_point gamma = 0;
    bool has_chromaticities = false;
    png_fixed_point chromaticities[8] = {};  // white, red, green, blue: x, y
    bool has_srgb = false;
    int srgb_intent = 0;
    uint8_t sample_kinds = 0;  // checked_sbit, checked_bkgd, checked_hist that libpng took
};

// Runs libpng over `source` up to the first IDAT. Kept apart from the caller
// so that nothing with a destructor lives in the frame libpng can jump back to.
embedded_profile read_with_libpng(memory_source& source, std::vector<uint8_t>& profile, libpng_colour_state& state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, trap_png_error,
                                             ignore_png_warning);
    if (!png) return embedded_profile::unreadable;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return embedded_profile::unreadable;
    }
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return embedded_profile::unreadable;
    }
    png_set_read_fn(png, &source, read_from_memory);
    // Its default cap on width and height (a million pixels) is a limit on
    // decoding, not part of how it reads the chunks: a wider file must get
    // the same answer as any other.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    const bool found = (png_get_iCCP(png, info, &name, &compression, &data, &length) & PNG_INFO_iCCP) != 0 &&
                       data != nullptr && length > 0;
    state.has_gamma = png_get_gAMA_fixed(png, info, &state.gamma) != 0;
    png_fixed_point* c = state.chromaticities;
    state.has_chromaticities =
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
    state.has_srgb = png_get_sRGB(png, info, &state.srgb_intent) != 0;
    uint8_t sample_kinds = 0;
    if (png_get_valid(png, info, PNG_INFO_sBIT) != 0) sample_kinds |= checked_sbit;
    if (png_get_valid(png, info, PNG_INFO_bKGD) != 0) sample_kinds |= checked_bkgd;
    if (png_get_valid(png, info, PNG_INFO_hIST) != 0) sample_kinds |= checked_hist;
    state.sample_kinds = sample_kinds;
    // No libpng call follows, so the copy may allocate (and throw) safely.
    png_bytep copy_from = found ? data : nullptr;
    const png_uint_32 copy_length = found ? length : 0;
    if (copy_from) {
        try {
            profile.assign(copy_from, copy_from + copy_length);
        } catch (...) {
            png_destroy_read_struct(&png, &info, nullptr);
            throw;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return found ? embedded_profile::in_effect : embedded_profile::absent;
}

embedded_profile profile_of(const uint8_t* data, size_t size, std::vector<uint8_t>& profile,
                            libpng_colour_state& state) {
    profile.clear();
    state = libpng_colour_state{};
    memory_source source{data, size, 0};
    const embedded_profile status = read_with_libpng(source, profile, state);
    if (status != embedded_profile::in_effect) profile.clear();
    return status;
}

constexpr size_t signature_bytes = 8;
constexpr size_t chunk_header_bytes = 8;  // length, type
constexpr size_t chunk_frame_bytes = 12;  // length, type, CRC

uint32_t big_endian_u32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Calls visit(start, end, is_later_profile) for each chunk from byte 8 up to
// and including the first IDAT's header, which is all libpng reads for the
// profile; `end` is clipped to the data.
template <typename Visit>
void walk_to_image_data(const uint8_t* data, size_t size, Visit visit) {
    bool profile_seen = false;
    size_t pos = signature_bytes;
    while (pos < size && size - pos >= chunk_header_bytes) {
        const uint8_t* chunk = data + pos;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
            visit(pos, pos + chunk_header_bytes, false);
            return;
        }
        const bool profile = std::memcmp(chunk + 4, "iCCP", 4) == 0;
        const uint64_t next = uint64_t(pos) + chunk_frame_bytes + big_endian_u32(chunk);
        visit(pos, size_t(std::min<uint64_t>(next, size)), profile && profile_seen);
        profile_seen = profile_seen || profile;
        if (next >= size) return;
        pos = size_t(next);
    }
}

// The file as far as libpng reads it for its profile, without the iCCP chunks
// after the first, in `out`. False, with `out` untouched, when there is no
// later iCCP chunk to leave out.
bool without_later_profiles(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    bool later = false;
    walk_to_image_data(data, size, [&](size_t, size_t, bool later_profile) { later = later || later_profile; });
    if (!later) return false;
    out.assign(data, data + std::min(size, signature_bytes));
    walk_to_image_data(data, size, [&](size_t start, size_t end, bool later_profile) {
        if (!later_profile) out.insert(out.end(), data + start, data + end);
    });
    return true;
}

// The gAMA, cHRM and sRGB kinds of the file whose chunk libpng holds in
// `state` with the chunk's own values: a chunk that libpng ignored is not in
// effect. An sRGB chunk in effect sets the gamma and chromaticities itself,
// overriding gAMA and cHRM chunks before it and any after it that disagree;
// kept beside it in the same order, those are read the same way again, so
// they count as in effect too.
uint8_t colour_chunks_libpng_holds(const uint8_t* data, size_t size, const libpng_colour_state& state) {
    uint8_t present = 0;
    uint8_t held = 0;
    walk_to_image_data(data, size, [&](size_t start, size_t end, bool) {
        if (end - start < chunk_frame_bytes) return;
        const uint8_t* chunk = data + start;
        const uint8_t* value = chunk + chunk_header_bytes;
        const size_t length = end - start - chunk_frame_bytes;
        if (std::memcmp(chunk + 4, "gAMA", 4) == 0) {
            present |= checked_gama;
            if (length == 4 && state.has_gamma && big_endian_u32(value) == uint32_t(state.gamma))
                held |= checked_gama;
        } else if (std::memcmp(chunk + 4, "cHRM", 4) == 0) {
            present |= checked_chrm;
            bool same = length == 32 && state.has_chromaticities;
            for (size_t i = 0; same && i < 8; ++i)
                same = big_endian_u32(value + 4 * i) == uint32_t(state.chromaticities[i]);
            if (same) held |= checked_chrm;
        } else if (std::memcmp(chunk + 4, "sRGB", 4) == 0) {
            if (length == 1 && state.has_srgb && value[0] == state.srgb_intent) held |= checked_srgb;
        }
    });
    if (held & checked_srgb) held |= present & (checked_gama | checked_chrm);
    return held;
}

void ignore_lcms_error(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

bool transform_profile_to_srgb(const uint8_t* profile, size_t size, uint32_t input_format, const void* input,
                               uint32_t output_format, void* output, uint32_t count) {
    if (size > UINT32_MAX) return false;
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (!context) return false;
    cmsSetLogErrorHandlerTHR(context, ignore_lcms_error);
    bool done = false;
    cmsHPROFILE source = cmsOpenProfileFromMemTHR(context, profile, cmsUInt32Number(size));
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
    if (source && srgb) {
        cmsHTRANSFORM transform =
            cmsCreateTransformTHR(context, source, input_format, srgb, output_format, INTENT_PERCEPTUAL, 0);
        if (transform) {
            cmsDoTransform(transform, input, output, count);
            cmsDeleteTransform(transform);
            done = true;
        }
    }
    if (srgb) cmsCloseProfile(srgb);
    if (source) cmsCloseProfile(source);
    cmsDeleteContext(context);
    return done;
}

embedded_profile read_chunks_in_effect(const std::vector<uint8_t>& png, std::vector<uint8_t>& profile,
                                       uint8_t& in_effect) {
    in_effect = 0;
    libpng_colour_state state;
    embedded_profile status = profile_of(png.data(), png.size(), profile, state);
    if (status == embedded_profile::unreadable) return status;
    std::vector<uint8_t> first_only;
    if (status == embedded_profile::in_effect && without_later_profiles(png.data(), png.size(), first_only)) {
        // libpng may have taken a later profile in place of the first; only
        // the first counts, and only when it is the one libpng shows.
        std::vector<uint8_t> first;
        libpng_colour_state first_state;
        if (profile_of(first_only.data(), first_only.size(), first, first_state) != embedded_profile::in_effect ||
            first != profile) {
            profile.clear();
            status = embedded_profile::absent;
        }
    }
    in_effect = uint8_t(state.sample_kinds | (status == embedded_profile::in_effect ? checked_iccp : 0) |
                        colour_chunks_libpng_holds(png.data(), png.size(), state));
    return status;
}

embedded_profile read_profile_in_effect(const std::vector<uint8_t>& png, std::vector<uint8_t>& profile) {
    uint8_t in_effect = 0;
    return read_chunks_in_effect(png, profile, in_effect);
}

embedded_profile read_file_profile(const std::string& path, std::vector<uint8_t>& profile) {
    profile.clear();
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes) || bytes.empty()) return embedded_profile::unreadable;
    return read_profile_in_effect(bytes, profile);
}

bool convert_icc_to_srgb(const std::string& path, std::vector<uint8_t>& image, image_job& job) {
    std::vector<uint8_t> profile;
    const embedded_profile status = read_file_profile(path, profile);
    const bool converted = image.size() / 4 >= job.pixel_count && status == embedded_profile::in_effect &&
                           transform_profile_to_srgb(profile.data(), profile.size(), TYPE_RGBA_8, image.data(),
                                                     TYPE_RGBA_8, image.data(), job.pixel_count);
    // A profile that is not in effect describes nothing the output should keep.
    if (converted || status == embedded_profile::absent)
        job.keep_icc = 0;
    else if (job.metadata_mode != 2)
        job.keep_icc = 1;
    return converted;
}
