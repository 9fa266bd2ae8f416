// Colour profiles built in code for tests that embed one in a PNG.
#pragma once
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fixture {

// The bytes of `profile`, which is closed afterwards.
inline std::vector<uint8_t> save_profile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<uint8_t> data(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, data.data(), &size));
    cmsCloseProfile(profile);
    return data;
}

// An RGB profile with Adobe RGB (1998) primaries and a gamma 1.8 curve: far
// enough from sRGB that a conversion changes the pixels.
inline std::vector<uint8_t> wide_gamut_profile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return save_profile(profile);
}

// A grey profile with a gamma 1.8 curve.
inline std::vector<uint8_t> grey_profile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, gamma);
    cmsFreeToneCurve(gamma);
    return save_profile(profile);
}

// A profile of nothing but its 132-byte header (a display profile of the
// colour space `space`, such as "RGB " or "GRAY", with an empty tag table):
// libpng accepts it where the space fits the image, LittleCMS can convert
// nothing with it.
inline std::vector<uint8_t> header_only_profile(const char* space) {
    std::vector<uint8_t> header(132, 0);
    auto put = [&header](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    auto put_text = [&header](size_t at, const char* text) { std::copy(text, text + 4, header.begin() + long(at)); };
    put(0, 132);           // profile size
    put(8, 0x02100000);    // version 2.1
    put_text(12, "mntr");  // device class
    put_text(16, space);
    put_text(20, "XYZ ");  // connection space
    put_text(36, "acsp");
    put(68, 0xF6D6);  // D50 white, s15Fixed16
    put(72, 0x10000);
    put(76, 0xD32D);
    return header;
}

}  // namespace fixture
