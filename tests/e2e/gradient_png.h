// Small PNG inputs for the end-to-end tests, built in code: whole chunks
// with their CRC, and an RGB gradient whose image data is stored without
// compression, which every road makes smaller.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>

#include "core/temp_folder.h"

inline void put_chunk(std::string& png, const char* type, const std::string& data) {
    const uint32_t length = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(char(length >> shift));
    const std::string body = type + data;
    png += body;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(char(crc >> shift));
}

// The image data of a 48 x 40 RGB gradient, stored without compression (or
// compressed at `level`). `shade` makes each one differ.
inline constexpr uint32_t gradient_width = 48, gradient_height = 40;
inline std::string gradient_idat(uint32_t shade, int level) {
    std::string rows;
    for (uint32_t y = 0; y < gradient_height; ++y) {
        rows.push_back(0);  // no filter
        for (uint32_t x = 0; x < gradient_width; ++x) rows += {char(x * 5 + shade), char(y * 6), char(shade)};
    }
    std::string idat(compressBound(uLong(rows.size())), '\0');
    uLongf idat_size = uLongf(idat.size());
    compress2(reinterpret_cast<Bytef*>(idat.data()), &idat_size, reinterpret_cast<const Bytef*>(rows.data()),
              uLong(rows.size()), level);
    idat.resize(idat_size);
    return idat;
}

// A PNG signature and the header of the gradient.
inline std::string gradient_head() {
    const std::string ihdr = {0, 0, 0, char(gradient_width), 0, 0, 0, char(gradient_height), 8, 2, 0, 0, 0};
    std::string png = png_signature;
    put_chunk(png, "IHDR", ihdr);
    return png;
}

// A PNG the engine makes smaller with "-l": the gradient stored without
// compression (or compressed at `level`).
inline std::string stored_png(uint32_t shade, int level = 0) {
    std::string png = gradient_head();
    put_chunk(png, "IDAT", gradient_idat(shade, level));
    put_chunk(png, "IEND", "");
    return png;
}
