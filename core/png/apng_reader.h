// The animated-PNG reader: every frame of an APNG as a full-canvas RGBA8
// image, composed as a viewer shows it.
//
// The file is first decoded as the still-image decoder decodes any PNG: its
// chunk walk (CRCs, placement of PLTE and tRNS, critical chunks it does not
// know, a second IHDR) and the default image's data. Each later frame's data
// (its fdAT chunks joined) then goes through the same decoder's image-data
// step with the frame's size and the file's colour mode, so a frame is
// refused wherever a still image would be: damaged or surplus compressed
// data, a palette index past the palette, a bad filter type. A grey or RGB
// colour key that does not fit the bit depth is refused as on the still road.
//
// Around that the reader checks what animation adds: the acTL/fcTL/fdAT
// lengths and sequence numbers, frame regions in 64-bit arithmetic against
// the canvas, and the number and size of the frames against the frame
// strip's limits (apng_frame.h), each before a frame is decoded or composed. Anything it cannot read
// exactly makes the read incomplete, and an incomplete read is never
// optimised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/png/apng_frame.h"

struct apng_animation {
    std::vector<ImageRows> frames;  // composed frames in playing order
    uint32_t play_count = 0;        // from acTL; 0 plays for ever
    // The IDAT image is shown by viewers without animation support only: it
    // is frames[0] and the animation starts at frames[1].
    bool default_skipped = false;
    // The PNG decoder's code when it refused the file or one of its frames
    // (0 when the read stopped for another reason).
    uint32_t decode_error = 0;
    // The read stopped at a grey or RGB colour key that does not fit the bit
    // depth (colour_key_out_of_range).
    bool colour_key_out_of_range = false;
};

// Reads the APNG in `data`. True only when the file was read to its IEND
// and is consistent: the whole file and every frame decode as a still PNG
// would, an acTL before the image data whose frame count matches the fcTL
// chunks, sequence numbers 0, 1, 2, ... over fcTL and fdAT, image data for
// every frame, a first frame that covers the canvas when the default image
// is part of the animation, and the limits kept. On false the frames read so
// far stay in `animation` (they are never to be written).
bool load_apng(const uint8_t* data, size_t size, apng_animation& animation);

// Composes the width x height pixels of `raw` (from its top-left corner) onto
// `canvas` at (x, y): blend 0 copies; blend 1 puts them over the canvas by
// their alpha. The region must lie inside both images.
void compose_frame(ImageRows& canvas, const ImageRows& raw, uint32_t blend, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height);
