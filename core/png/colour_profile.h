// Conversion of the work image from the colour space of the file's embedded
// ICC profile to sRGB ("-srgb").
//
// The profile is read again from the file (through the platform layer) with
// libpng and applied with LittleCMS. Only a profile that libpng puts in effect
// is used: libpng ignores one that does not fit the colour type, stands after
// PLTE or IDAT, is damaged or clashes with an sRGB chunk, and viewers built on
// it then show the file without a profile. Neither library may end the
// process or print: libpng's errors come back through its setjmp trap and
// LittleCMS reports into a silent handler of a context private to the call,
// so a damaged file or an unusable profile only leaves the image as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/job.h"

// Converts the job.pixel_count RGBA8 pixels of `image` (alpha untouched) from
// the profile in effect (read_profile_in_effect) with the perceptual intent
// and clears job.keep_icc, so the output drops the profile. When the file has
// no profile in effect, the pixels stay unchanged and job.keep_icc is cleared
// too. When the file cannot be read or LittleCMS cannot build the transform,
// the pixels stay unchanged and the profile is kept (job.keep_icc := 1 unless
// metadata is stripped, mode 2), because the unconverted pixels still need
// it. True when the pixels were converted.
bool convert_icc_to_srgb(const std::string& path, std::vector<uint8_t>& image, image_job& job);

// What libpng makes of a PNG file's colour profile.
enum class embedded_profile { in_effect, absent, unreadable };

// Ancillary chunk kinds whose meaning libpng checks against the rest of the
// file, as bits. libpng takes the colour-space chunks (gAMA, cHRM, sRGB,
// iCCP) in order until one is bad (a value out of range, a profile that is
// damaged or does not fit the colour type, a clash); it ignores that one and
// every later one, and drops the profile and the sRGB mark even where they
// came first. sBIT, bKGD and hIST must fit the colour type, bit depth and
// palette. A chunk of these kinds that libpng did not put in effect in the
// input (read_chunks_in_effect) could come into effect in a rewritten file
// whose chunks or samples differ, so it is not kept.
enum : uint8_t {
    checked_gama = 1u << 0,
    checked_chrm = 1u << 1,
    checked_srgb = 1u << 2,
    checked_iccp = 1u << 3,
    checked_sbit = 1u << 4,
    checked_bkgd = 1u << 5,
    checked_hist = 1u << 6,
};

// The bit above of the chunk type whose four letters start at `type`; 0 for
// every other type.
inline uint8_t checked_chunk_kind(const void* type) {
    static const struct {
        char type[5];
        uint8_t kind;
    } kinds[] = {{"gAMA", checked_gama}, {"cHRM", checked_chrm}, {"sRGB", checked_srgb}, {"iCCP", checked_iccp},
                 {"sBIT", checked_sbit}, {"bKGD", checked_bkgd}, {"hIST", checked_hist}};
    for (const auto& k : kinds)
        if (std::memcmp(type, k.type, 4) == 0) return k.kind;
    return 0;
}

// One libpng read of the PNG file `png` up to its image data: the profile as
// read_profile_in_effect gives it, and in `in_effect` the checked kinds of
// the file's chunks that libpng has in effect: iCCP when the answer is
// in_effect; gAMA, cHRM and sRGB when libpng holds the chunk's own values
// (not when it ignored the chunk), gAMA and cHRM also beside an sRGB chunk in
// effect, which sets their values itself; sBIT, bKGD and hIST when libpng
// took them. libpng's cap on width and height does not apply. `in_effect` is
// 0 when the answer is unreadable.
embedded_profile read_chunks_in_effect(const std::vector<uint8_t>& png, std::vector<uint8_t>& profile,
                                       uint8_t& in_effect);

// Reads the PNG file `png` with libpng up to its image data. in_effect, with
// the profile's bytes in `profile`, when libpng puts the profile of the
// file's first iCCP chunk in effect; absent when it puts none in effect, or
// only a later iCCP chunk's (only the first counts); unreadable when libpng
// fails before the image data. `profile` is empty unless in_effect.
embedded_profile read_profile_in_effect(const std::vector<uint8_t>& png, std::vector<uint8_t>& profile);

// The profile in effect (read_profile_in_effect) of the PNG file at `path`,
// read through the platform layer, so that a held input is read from the
// descriptor the engine opened, never from a file swapped in at the same
// path; unreadable also when the file cannot be read or is empty.
embedded_profile read_file_profile(const std::string& path, std::vector<uint8_t>& profile);

// Applies the ICC profile `profile` -> sRGB with the perceptual intent to
// `count` pixels of LittleCMS format `input_format` at `input`, writing them in
// `output_format` to `output` (which may be `input` only when both formats
// have the same pixel size). LittleCMS reports into a silent handler of a
// context private to the call; false, with `output` untouched, when it cannot
// use the profile for these formats.
bool transform_profile_to_srgb(const uint8_t* profile, size_t size, uint32_t input_format, const void* input,
                               uint32_t output_format, void* output, uint32_t count);
