// What libpng, as viewers use it, holds of a PNG file's colour and sample
// chunks once it has read up to the image data: gamma, chromaticities, sRGB
// intent, profile, significant bits, background and histogram, each as its
// getter gives it. Used to check that a rewritten file shows nothing the
// input did not.
#pragma once
// png.h's global png_info would clash with the codec's record of that name.
#define png_info libpng_info
#include "core/png/libpng_memory.h"
#undef png_info

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

namespace libpng_view_detail {

// Plain values only: libpng may jump back over the frame that fills them.
struct held {
    bool read;
    bool gamma;
    png_fixed_point gamma_value;
    bool chromaticities;
    png_fixed_point xy[8];
    bool srgb;
    int intent;
    png_uint_32 profile_length;
    uint32_t profile_sum;
    bool sbit;
    png_color_8 sbit_value;
    bool background;
    png_color_16 background_value;
    bool histogram;
};

inline void read_held(const uint8_t* data, size_t size, held& out) {
    std::memset(&out, 0, sizeof out);
    memory_source src{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, trap_png_error, ignore_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    png_set_read_fn(png, &src, read_from_memory);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    out.read = true;
    out.gamma = png_get_gAMA_fixed(png, info, &out.gamma_value) != 0;
    png_fixed_point* c = out.xy;
    out.chromaticities = png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
    out.srgb = png_get_sRGB(png, info, &out.intent) != 0;
    png_charp name = nullptr;
    int method = 0;
    png_bytep profile = nullptr;
    if (png_get_iCCP(png, info, &name, &method, &profile, &out.profile_length) != 0)
        for (png_uint_32 i = 0; i < out.profile_length; ++i) out.profile_sum = out.profile_sum * 31 + profile[i];
    png_color_8p sbit = nullptr;
    out.sbit = png_get_sBIT(png, info, &sbit) != 0;
    if (out.sbit) out.sbit_value = *sbit;
    png_color_16p background = nullptr;
    out.background = png_get_bKGD(png, info, &background) != 0;
    if (out.background) out.background_value = *background;
    png_uint_16p histogram = nullptr;
    out.histogram = png_get_hIST(png, info, &histogram) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace libpng_view_detail

// What libpng holds, one item per chunk kind in effect, such as
// "gAMA 100000 cHRM 31270,32900,... sRGB 0 iCCP 132 bytes"; "" when it holds
// none of them; "unreadable" when libpng fails before the image data.
inline std::string libpng_view(const std::vector<uint8_t>& png) {
    libpng_view_detail::held h;
    libpng_view_detail::read_held(png.data(), png.size(), h);
    if (!h.read) return "unreadable";
    std::string out;
    auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
    if (h.gamma) add("gAMA " + std::to_string(h.gamma_value));
    if (h.chromaticities) {
        std::string xy = "cHRM";
        for (int i = 0; i < 8; ++i) xy += (i ? "," : " ") + std::to_string(h.xy[i]);
        add(xy);
    }
    if (h.srgb) add("sRGB " + std::to_string(h.intent));
    if (h.profile_length) add("iCCP " + std::to_string(h.profile_length) + " bytes #" + std::to_string(h.profile_sum));
    if (h.sbit) {
        const png_color_8& s = h.sbit_value;
        add("sBIT " + std::to_string(s.red) + "," + std::to_string(s.green) + "," + std::to_string(s.blue) + "," +
            std::to_string(s.gray) + "," + std::to_string(s.alpha));
    }
    if (h.background) {
        const png_color_16& b = h.background_value;
        add("bKGD " + std::to_string(b.index) + "," + std::to_string(b.red) + "," + std::to_string(b.green) + "," +
            std::to_string(b.blue) + "," + std::to_string(b.gray));
    }
    if (h.histogram) add("hIST");
    return out;
}

}  // namespace fixture
