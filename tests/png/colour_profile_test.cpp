// Conversion of an embedded profile to sRGB: a real non-sRGB profile changes
// the pixels and drops the profile; damaged files and profiles change nothing,
// print nothing and never end the process.
#include "core/png/colour_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "png/icc_fixture.h"
#include "png/png_fixture.h"

namespace {

using fixture::bytes;
using fixture::save_profile;
using fixture::wide_gamut_profile;

bytes srgb_profile() { return save_profile(cmsCreate_sRGBProfile()); }

// Offset of the data of the tag with signature `tag` in a profile.
size_t tag_offset(const bytes& profile, const char* tag) {
    auto u32 = [&](size_t at) {
        return uint32_t(profile[at]) << 24 | uint32_t(profile[at + 1]) << 16 | uint32_t(profile[at + 2]) << 8 |
               profile[at + 3];
    };
    const uint32_t count = u32(128);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 132 + 12 * i;
        if (std::string(profile.begin() + long(entry), profile.begin() + long(entry + 4)) == tag)
            return u32(entry + 4);
    }
    return 0;
}

const uint32_t kWidth = 16, kHeight = 8;

bytes test_image() {
    return fixture::make_image(kWidth, kHeight, [](uint32_t x, uint32_t y) {
        return std::array<int, 4>{int(x * 15), int(y * 30 + 10), int(200 - x * 5), int(x == 0 ? 0 : 255)};
    });
}

// A PNG of the test image with an iCCP chunk (when `profile` is not empty)
// before its IDAT.
bytes png_with_profile(const bytes& profile) {
    const bytes plain = fixture::encode_stored(test_image(), kWidth, kHeight, true);
    if (profile.empty()) return plain;
    return fixture::insert_before(plain, "IDAT", {fixture::chunk("iCCP", fixture::iccp_data(profile))});
}

image_job job_for_image() {
    image_job job{};
    job.width = kWidth;
    job.height = kHeight;
    job.pixel_count = kWidth * kHeight;
    job.bytes_per_pixel = 4;
    job.metadata_mode = 1;
    job.keep_icc = 0;  // as the colour flags leave it before a conversion
    job.srgb = 1;
    job.has_icc = 1;
    return job;
}

struct run_result {
    bytes image;
    image_job job;
    std::string printed;
};

run_result convert_file(const bytes& file, uint8_t metadata_mode = 1) {
    fixture::scratch_folder folder;
    const std::string path = folder / "in.png";
    fixture::write_bytes(path, file);
    run_result r{test_image(), job_for_image(), {}};
    r.job.metadata_mode = metadata_mode;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    convert_icc_to_srgb(path, r.image, r.job);
    r.printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return r;
}

TEST(ConvertIccToSrgb, WideGamutProfileChangesPixelsAndDropsProfile) {
    const run_result r = convert_file(png_with_profile(wide_gamut_profile()));
    EXPECT_EQ(r.job.keep_icc, 0);
    EXPECT_TRUE(r.printed.empty()) << r.printed;
    const bytes before = test_image();
    ASSERT_EQ(r.image.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); i += 4) {
        for (int k = 0; k < 3; ++k) changed += r.image[i + k] != before[i + k];
        EXPECT_EQ(r.image[i + 3], before[i + 3]);  // alpha untouched
    }
    EXPECT_GT(changed, before.size() / 2);
    // Gamma 1.8 data is brighter in sRGB terms in the mid-tones: the green
    // ramp's middle value rises.
    const size_t mid = (4 * kWidth) * 4 + 4 * 5;
    EXPECT_GT(r.image[mid + 1], before[mid + 1]);
}

TEST(ConvertIccToSrgb, SrgbProfileKeepsPixelsAndDropsProfile) {
    const run_result r = convert_file(png_with_profile(srgb_profile()));
    EXPECT_EQ(r.job.keep_icc, 0);
    const bytes before = test_image();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(int(r.image[i]), int(before[i]), 1) << i;
}

// Every damaged case leaves the pixels alone and prints nothing. A profile
// that libpng does not put in effect is not kept; one that libpng reads but
// LittleCMS cannot use, or a file that cannot be read, keeps the profile for
// the output (or not, when stripping).
TEST(ConvertIccToSrgb, DamagedFilesAndProfilesChangeNothing) {
    bytes bad_tag = wide_gamut_profile();
    // The red colorant tag's type signature is destroyed: libpng accepts the
    // profile, LittleCMS cannot read the tag and refuses the transform.
    const size_t rxyz = tag_offset(bad_tag, "rXYZ");
    ASSERT_GT(rxyz, 0u);
    for (size_t i = 0; i < 12; ++i) bad_tag[rxyz + i] = 0xEE;

    bytes cmyk_like = wide_gamut_profile();
    cmyk_like[16] = 'C', cmyk_like[17] = 'M', cmyk_like[18] = 'Y', cmyk_like[19] = 'K';

    bytes garbage(600, 0x5A);

    const bytes good = png_with_profile(wide_gamut_profile());
    bytes broken_ihdr_crc = good;
    broken_ihdr_crc[8 + 8 + 13] ^= 0xFF;  // IHDR CRC
    bytes truncated(good.begin(), good.begin() + 40);
    bytes not_png = fixture::text("this is not a png file at all, just text");

    struct test_case {
        const char* label;
        bytes file;
        bool kept;
    };
    const std::vector<test_case> cases = {
        {"tag LittleCMS cannot read", png_with_profile(bad_tag), true},
        {"colour space not RGB", png_with_profile(cmyk_like), false},
        {"garbage profile", png_with_profile(garbage), false},
        {"no profile", png_with_profile({}), false},
        {"IHDR CRC wrong", broken_ihdr_crc, true},
        {"file cut short", truncated, true},
        {"not a PNG", not_png, true},
        {"empty file", {}, true},
    };
    {
        // The first case must get past libpng so that LittleCMS sees it.
        fixture::scratch_folder folder;
        fixture::write_bytes(folder / "t.png", cases[0].file);
        bytes read;
        ASSERT_EQ(read_file_profile(folder / "t.png", read), embedded_profile::in_effect);
        EXPECT_EQ(read, bad_tag);
    }
    for (const auto& c : cases) {
        for (uint8_t mode : {uint8_t(1), uint8_t(2)}) {
            const run_result r = convert_file(c.file, mode);
            EXPECT_EQ(r.image, test_image()) << c.label;
            EXPECT_EQ(r.job.keep_icc, c.kept && mode != 2 ? 1 : 0) << c.label;
            EXPECT_TRUE(r.printed.empty()) << c.label << ": " << r.printed;
        }
    }

    image_job job = job_for_image();
    bytes image = test_image();
    convert_icc_to_srgb("/nonexistent/folder/in.png", image, job);
    EXPECT_EQ(image, test_image());
    EXPECT_EQ(job.keep_icc, 1);
}

// The profile of a file as the engine reads it for -srgb: its bytes when
// libpng has it in effect; otherwise none, and whether there was a PNG to read.
TEST(ReadFileProfile, ReturnsTheProfileBytes) {
    fixture::scratch_folder folder;
    const bytes profile = wide_gamut_profile();
    const struct {
        const char* label;
        bool exists;
        bytes file;
        embedded_profile status;
        bytes profile;
    } cases[] = {
        {"a profile", true, png_with_profile(profile), embedded_profile::in_effect, profile},
        {"no profile", true, png_with_profile({}), embedded_profile::absent, {}},
        {"an empty file", true, {}, embedded_profile::unreadable, {}},
        {"no file", false, {}, embedded_profile::unreadable, {}},
    };
    for (const auto& c : cases) {
        const std::string path = folder / (std::string(c.label) + ".png");
        if (c.exists) fixture::write_bytes(path, c.file);
        bytes read = {1, 2, 3};
        EXPECT_EQ(read_file_profile(path, read), c.status) << c.label;
        EXPECT_EQ(read, c.profile) << c.label;
    }
}

// A still PNG of 4 x 2 black pixels of colour type `colour_type` whose chunk
// list is IHDR, `before_plte`, a PLTE (in a palette file, or when `after_plte`
// is not empty), `after_plte`, the IDAT, `after_idat` and IEND.
bytes chunk_list(uint8_t colour_type, const std::vector<bytes>& before_plte, const std::vector<bytes>& after_plte = {},
                 const std::vector<bytes>& after_idat = {}) {
    const uint32_t width = 4, height = 2;
    const size_t channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    bytes header;
    fixture::put_u32(header, width);
    fixture::put_u32(header, height);
    header.insert(header.end(), {8, colour_type, 0, 0, 0});
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto add = [&png](const std::vector<bytes>& chunks) {
        for (const bytes& c : chunks) png.insert(png.end(), c.begin(), c.end());
    };
    add({fixture::chunk("IHDR", header)});
    add(before_plte);
    if (colour_type == 3 || !after_plte.empty()) add({fixture::chunk("PLTE", bytes(6, 0))});
    add(after_plte);
    add({fixture::chunk("IDAT", fixture::zlib_stored(bytes(height * (1 + width * channels), 0)))});
    add(after_idat);
    add({fixture::chunk("IEND", {})});
    return png;
}

bytes profile_chunk(const bytes& profile, const std::string& name = "icc") {
    return fixture::chunk("iCCP", fixture::iccp_data(profile, name));
}

// libpng ignores a profile that does not fit the colour type, stands after
// PLTE or IDAT, or is damaged; viewers then show the file without one. Such a
// profile is not used by "-srgb" and not kept; a fitting one is read.
TEST(ProfileInEffect, OnlyProfilesLibpngAppliesCount) {
    const bytes rgb = wide_gamut_profile(), grey = fixture::grey_profile();
    bytes long_header = rgb;  // the header claims 4 bytes more than the stream holds
    long_header[3] = uint8_t(long_header[3] + 4);
    struct test_case {
        const char* label;
        bytes file;
        const bytes* expected;  // the profile in effect, or none
    };
    const std::vector<test_case> cases = {
        {"RGB profile on RGB", chunk_list(2, {profile_chunk(rgb)}), &rgb},
        {"RGB profile on RGBA", chunk_list(6, {profile_chunk(rgb)}), &rgb},
        {"RGB profile on palette", chunk_list(3, {profile_chunk(rgb)}), &rgb},
        {"grey profile on grey", chunk_list(0, {profile_chunk(grey)}), &grey},
        {"grey profile on grey with alpha", chunk_list(4, {profile_chunk(grey)}), &grey},
        {"RGB profile on grey", chunk_list(0, {profile_chunk(rgb)}), nullptr},
        {"RGB profile on grey with alpha", chunk_list(4, {profile_chunk(rgb)}), nullptr},
        {"grey profile on RGB", chunk_list(2, {profile_chunk(grey)}), nullptr},
        {"grey profile on RGBA", chunk_list(6, {profile_chunk(grey)}), nullptr},
        {"grey profile on palette", chunk_list(3, {profile_chunk(grey)}), nullptr},
        {"RGB profile after the PLTE of an RGB file", chunk_list(2, {}, {profile_chunk(rgb)}), nullptr},
        {"RGB profile after the PLTE of a palette file", chunk_list(3, {}, {profile_chunk(rgb)}), nullptr},
        {"RGB profile after the IDAT", chunk_list(2, {}, {}, {profile_chunk(rgb)}), nullptr},
        {"profile longer than its header says", chunk_list(2, {profile_chunk(long_header)}), nullptr},
        {"grey: an RGB profile, then a grey one", chunk_list(0, {profile_chunk(rgb), profile_chunk(grey)}), nullptr},
        {"grey: a grey profile, then an RGB one", chunk_list(0, {profile_chunk(grey), profile_chunk(rgb)}), nullptr},
    };
    for (const auto& c : cases) {
        bytes profile;
        const embedded_profile expected = c.expected ? embedded_profile::in_effect : embedded_profile::absent;
        EXPECT_EQ(read_profile_in_effect(c.file, profile), expected) << c.label;
        EXPECT_EQ(profile, c.expected ? *c.expected : bytes()) << c.label;
        if (c.expected) continue;
        for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
            const run_result r = convert_file(c.file, mode);
            EXPECT_EQ(r.image, test_image()) << c.label;
            EXPECT_EQ(r.job.keep_icc, 0) << c.label;
            EXPECT_TRUE(r.printed.empty()) << c.label << ": " << r.printed;
        }
    }
    // A file libpng cannot read that far says nothing about its profile.
    bytes broken = chunk_list(2, {profile_chunk(rgb)});
    broken[8 + 8 + 13] ^= 0xFF;  // IHDR CRC
    bytes profile;
    EXPECT_EQ(read_profile_in_effect(broken, profile), embedded_profile::unreadable);
    EXPECT_TRUE(profile.empty());
}

// Which checked chunk kinds libpng has in effect after one read up to the
// image data. A colour-space chunk counts when libpng holds its own values,
// or stands beside an sRGB chunk in effect; a bad one, or a refused profile,
// voids those after it (and the profile and sRGB mark before it). Sample
// chunks count when libpng took them. libpng's cap on the width does not
// make a wide file unreadable.
TEST(ChunksInEffect, WhatLibpngTakes) {
    auto chunk = [](const char* type, const bytes& data) { return fixture::chunk(type, data); };
    auto be32 = [](std::initializer_list<uint32_t> values) {
        bytes out;
        for (uint32_t v : values) fixture::put_u32(out, v);
        return out;
    };
    const bytes gama = chunk("gAMA", be32({100000}));
    const bytes srgb_chrm = chunk("cHRM", be32({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
    const bytes far_chrm = chunk("cHRM", be32({31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000}));
    const bytes srgb = chunk("sRGB", {0});
    const bytes rgb_profile = profile_chunk(fixture::header_only_profile("RGB "));
    const bytes grey_profile = profile_chunk(fixture::header_only_profile("GRAY"));
    // A file 1,000,001 pixels wide, past libpng's default cap.
    auto wide = [](bytes png) {
        bytes ihdr;
        fixture::put_u32(ihdr, 1000001);
        fixture::put_u32(ihdr, 1);
        ihdr.insert(ihdr.end(), png.begin() + 24, png.begin() + 29);
        const bytes whole = fixture::chunk("IHDR", ihdr);
        std::copy(whole.begin(), whole.end(), png.begin() + 8);
        return png;
    };
    struct test_case {
        const char* label;
        bytes file;
        uint8_t in_effect;
        embedded_profile status;
    };
    const auto absent = embedded_profile::absent, in_effect = embedded_profile::in_effect;
    const std::vector<test_case> cases = {
        {"gAMA", chunk_list(2, {gama}), checked_gama, absent},
        {"gAMA of 0", chunk_list(2, {chunk("gAMA", be32({0}))}), 0, absent},
        {"cHRM of zeros", chunk_list(2, {chunk("cHRM", bytes(32, 0))}), 0, absent},
        {"gAMA after a cHRM of zeros", chunk_list(2, {chunk("cHRM", bytes(32, 0)), gama}), 0, absent},
        {"RGB profile, gAMA, cHRM", chunk_list(2, {rgb_profile, gama, srgb_chrm}),
         checked_iccp | checked_gama | checked_chrm, in_effect},
        {"grey profile on RGB, then gAMA and cHRM", chunk_list(2, {grey_profile, gama, srgb_chrm}), 0, absent},
        {"gAMA, then a grey profile on RGB", chunk_list(2, {gama, grey_profile}), checked_gama, absent},
        {"RGB profile on grey, then sRGB", chunk_list(0, {rgb_profile, srgb}), 0, absent},
        {"gAMA and cHRM near sRGB's, then sRGB",
         chunk_list(2, {chunk("gAMA", be32({45000})),
                        chunk("cHRM", be32({31269, 32899, 63999, 33001, 30000, 60000, 15000, 5999})), srgb}),
         checked_gama | checked_chrm | checked_srgb, absent},
        {"sRGB, then a gAMA that disagrees", chunk_list(2, {srgb, gama}), checked_srgb | checked_gama, absent},
        {"sRGB, then a cHRM far from it", chunk_list(2, {srgb, far_chrm}), 0, absent},
        {"sBIT of 5 on 8-bit grey", chunk_list(0, {chunk("sBIT", {5})}), checked_sbit, absent},
        {"sBIT of 9 on 8-bit grey", chunk_list(0, {chunk("sBIT", {9})}), 0, absent},
        {"sBIT of two bytes on RGB", chunk_list(2, {chunk("sBIT", {5, 5})}), 0, absent},
        {"RGB bKGD", chunk_list(2, {chunk("bKGD", {0, 1, 0, 2, 0, 3})}), checked_bkgd, absent},
        {"RGB bKGD of three bytes", chunk_list(2, {chunk("bKGD", {0, 1, 0})}), 0, absent},
        {"palette bKGD past the palette", chunk_list(3, {}, {chunk("bKGD", {5})}), 0, absent},
        {"hIST of the palette's two entries", chunk_list(3, {}, {chunk("hIST", {0, 1, 0, 2})}), checked_hist, absent},
        {"hIST of three entries", chunk_list(3, {}, {chunk("hIST", {0, 1, 0, 2, 0, 3})}), 0, absent},
        {"wide: gAMA", wide(chunk_list(2, {gama})), checked_gama, absent},
        {"wide: grey profile on RGB, then gAMA", wide(chunk_list(2, {grey_profile, gama})), 0, absent},
    };
    for (const auto& c : cases) {
        bytes profile;
        uint8_t kinds = 0xFF;
        EXPECT_EQ(read_chunks_in_effect(c.file, profile, kinds), c.status) << c.label;
        EXPECT_EQ(int(kinds), int(c.in_effect)) << c.label;
    }
    bytes broken = chunk_list(2, {gama});
    broken[8 + 8 + 13] ^= 0xFF;  // IHDR CRC
    bytes profile;
    uint8_t kinds = 0xFF;
    EXPECT_EQ(read_chunks_in_effect(broken, profile, kinds), embedded_profile::unreadable);
    EXPECT_EQ(kinds, 0);
}

// Of several profiles only the first may be used or kept: libpng itself may
// show a later one, and then the file counts as having none.
TEST(ProfileInEffect, OnlyTheFirstOfSeveralProfilesCounts) {
    const bytes wide = wide_gamut_profile(), srgb = srgb_profile();
    bytes converted_by_first = test_image();
    ASSERT_TRUE(transform_profile_to_srgb(wide.data(), wide.size(), TYPE_RGBA_8, converted_by_first.data(),
                                          TYPE_RGBA_8, converted_by_first.data(), kWidth * kHeight));
    struct test_case {
        const char* label;
        bytes file;
        const bytes* first;
        bool surely_in_effect;
    };
    const std::vector<test_case> cases = {
        {"wide gamut, then sRGB", chunk_list(2, {profile_chunk(wide, "a"), profile_chunk(srgb, "b")}), &wide, false},
        {"sRGB, then wide gamut", chunk_list(2, {profile_chunk(srgb, "a"), profile_chunk(wide, "b")}), &srgb, false},
        {"the same profile twice", chunk_list(2, {profile_chunk(wide, "a"), profile_chunk(wide, "b")}), &wide, true},
    };
    for (const auto& c : cases) {
        bytes profile;
        const embedded_profile status = read_profile_in_effect(c.file, profile);
        if (c.surely_in_effect) {
            EXPECT_EQ(status, embedded_profile::in_effect) << c.label;
        }
        EXPECT_NE(status, embedded_profile::unreadable) << c.label;
        EXPECT_EQ(profile, status == embedded_profile::in_effect ? *c.first : bytes()) << c.label;
        if (c.first != &wide) continue;
        const run_result r = convert_file(c.file);
        EXPECT_EQ(r.image, status == embedded_profile::in_effect ? converted_by_first : test_image()) << c.label;
        EXPECT_EQ(r.job.keep_icc, 0) << c.label;
    }
}

}  // namespace
