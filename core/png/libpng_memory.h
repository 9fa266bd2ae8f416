// What the engine's libpng readers share: an error handler that jumps back
// to the caller's setjmp instead of printing and ending the process, a
// warning handler that stays silent, and a source that feeds libpng from
// bytes in memory (a read past their end is an error, never a short read).
#pragma once
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

[[noreturn]] inline void trap_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void ignore_png_warning(png_structp, png_const_charp) {}

struct memory_source {
    const uint8_t* data;
    size_t size;
    size_t position;
};

inline void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
    if (length > source->size - source->position) png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}
