#include "core/png/png_optimizer.h"

#include <cstdint>
#include <cstring>
#include <cstddef>
#include <vector>

#include "core/image_stats.h"
#include "core/options.h"
#include "core/posterize.h"
#include "core/resample.h"
#include "core/transparency.h"
#include "core/png/apng_pipeline.h"
#include "core/png/chunk_scan.h"
#include "core/png/codec/codec_state.h"
#include "core/png/colour_profile.h"
#include "core/png/codec/decode.h"
#include "core/png/encoder_settings.h"
#include "core/png/fast_and_lossy.h"
#include "core/png/lossless_search.h"
#include "core/png/png_output.h"
#include "core/platform.h"

namespace {

// Pixel count above which a lossy run probes a scaled-down sample for flatness.
constexpr uint32_t probe_pixels_above = 589823;

// The exact candidate of the default mode: up to this many pixels its road
// always runs; above, only when the lossy file is at least this part of the
// exact one's quick estimate (estimate_png_lossless). Over the valid still
// PNGs of the test corpus, at effort levels 0, 1, 4 and the default, the
// lossless road's file was never below 0.62 of that estimate, and for
// photographs (job.photo_like), whose rows the quick encode already packs
// nearly as well, never below 0.83.
constexpr uint32_t exact_always_pixels = 65536;
constexpr double exact_estimate_ratio = 0.5;
constexpr double exact_estimate_ratio_photo = 0.7;

// Steps 7 to 18 of one still image: measurements, alpha clean-up and the
// optional size and colour-space changes, in the order later steps rely on.
void prepare_still_image(const std::string& path, std::vector<uint8_t>& image,
                         const lodepng::State& state, image_job& job) {
    read_colour_type(0, state, job);
    scan_alpha(image.data(), job);
    if (job.colour_type == 3 && job.trns_length != 0) count_translucent_palette_entries(state, job);
    if (job.mode == mode_undecided && job.alphas_above_250) flatten_alpha(image.data(), job);
    detect_grey(image.data(), job);
    choose_colour_type(image, state, job);
    collect_image_stats(image.data(), job);
    if (job.mode == mode_undecided && job.stat_extreme2 > 14) snap_extremes(image.data(), job);
    decide_transparent_cleanup(job);
    settle_colour_flags(job);
    if (job.mode == mode_undecided && job.stat_changed > 80 && job.pixel_count > probe_pixels_above)
        probe_large_image(image.data(), job);
    if (job.resize_target != 0) {
        resize_image(image.data(), job);
        image.resize(static_cast<size_t>(job.pixel_count) * 4);
    }
    if (job.srgb) convert_icc_to_srgb(path, image, job);
}

// The road for the mode the job holds (decided before: see start_still_pipeline).
uint8_t run_road(std::vector<uint8_t>& result, std::vector<uint8_t>& image, lodepng::State& state,
                 size_t input_size, image_job& job) {
    switch (job.mode) {
    case mode_lossless:
        if (job.png_level == 0) return optimize_png_fast(result, image, state, job);
        return optimize_png_lossless(result, image, job);
    case mode_lossy_truecolour:
        // Falls back to the fast lossless encode of the prepared image when
        // the posterised PNG would be larger than the input.
        return optimize_png_lossy_or_fast(result, image, state, job, input_size);
    case mode_palette:
        return optimize_png_palette(result, image, job);
    default:
        return job.result;
    }
}

bool is_frame_chunk(const uint8_t* chunk) {
    return png_chunk_type_equals(chunk, "fcTL") || png_chunk_type_equals(chunk, "fdAT");
}

// Calls `visit` with the offset of every chunk that lies wholly inside the
// data, from byte 8 on; returns the offset where the walk stopped.
template <typename Visit>
size_t walk_whole_chunks(const std::vector<uint8_t>& data, Visit visit) {
    size_t pos = 8;
    while (pos <= data.size() && data.size() - pos >= 12) {
        const uint64_t length = png_chunk_length(data.data() + pos);
        if (length > data.size() - pos - 12) break;
        visit(pos, size_t(length) + 12);
        pos += size_t(length) + 12;
    }
    return pos;
}

// fcTL and fdAT chunks in a still image (no acTL) describe frames that no
// viewer shows and that an optimised file would not match; the output stage
// copies chunks from `input` without them, whatever the metadata mode. True,
// with that copy in `out`, when there were any.
bool without_frame_chunks(const std::vector<uint8_t>& input, std::vector<uint8_t>& out) {
    bool found = false;
    walk_whole_chunks(input, [&](size_t pos, size_t) { found = found || is_frame_chunk(input.data() + pos); });
    if (!found) return false;
    out.assign(input.begin(), input.begin() + 8);
    const size_t end = walk_whole_chunks(input, [&](size_t pos, size_t size) {
        if (!is_frame_chunk(input.data() + pos))
            out.insert(out.end(), input.begin() + long(pos), input.begin() + long(pos + size));
    });
    if (end < input.size()) out.insert(out.end(), input.begin() + long(end), input.end());
    return true;
}

}  // namespace

namespace {

// How far start_still_pipeline took a file.
enum class pipeline_step {
    finished,   // nothing more to do: the outcome is in job.result
    view_only,  // "-preview-original": the output stage draws the decoded image
    road_next,  // measured and prepared, job.mode decided: the road comes next
    animation,  // an APNG, scanned: the animated road comes next
};

// Everything before the road: chunk scan, decode, analysis, the optional size
// and colour-space changes, and the mode decision when none was given.
pipeline_step start_still_pipeline(const std::string& path, const std::vector<uint8_t>& input,
                                   lodepng::State& state, std::vector<uint8_t>& image, image_job& job) {
    if (scan_png_chunks(input, state, job) != 0) return pipeline_step::finished;

    if (job.is_apng) {
        // An animation cannot be previewed: refused like a four-component
        // JPEG, with success as the file's own result.
        if (job.preview || job.preview_original || job.preview_check) {
            job.preview_refused = 1;
            job.result = 0;
            return pipeline_step::finished;
        }
        return pipeline_step::animation;
    }
    if (job.preview_check) return pipeline_step::finished;

    uint32_t width = 0;
    uint32_t height = 0;
    const uint32_t decode_code = decode_png(image, width, height, state, input);
    if (decode_code != 0) {
        job.result = static_cast<uint8_t>(decode_code);
        return pipeline_step::finished;
    }
    if (colour_key_out_of_range(state.file_info.colour)) {
        job.result = 0;
        return pipeline_step::finished;
    }
    job.width = width;
    job.height = height;
    job.pixel_count = width * height;
    if (job.preview_original) return pipeline_step::view_only;

    prepare_still_image(path, image, state, job);
    if (job.mode == mode_undecided) decide_png_mode(image.data(), job);
    return pipeline_step::road_next;
}

// The job "-l" would have built for this file: the same options with the mode
// lossless, and without "-q=" and "-srgb", which "-l" refuses (the quality
// left at its default; "-srgb" comes here only where it converts nothing).
image_job lossless_job_of(const image_job& given) {
    default_flags defaults;
    init_default_flags(defaults);
    image_job job = given;
    job.mode = mode_lossless;
    job.quality = static_cast<uint8_t>(defaults.quality & 0xFF);
    job.quality_default = defaults.quality_default;
    job.srgb = defaults.srgb;
    return job;
}

// The default mode of a still image gets an exact candidate, the file "-l"
// would write, unless "-l" refuses the options: "-resize=", and "-srgb" where
// the file has a colour profile in effect to convert. Without one "-srgb"
// changes nothing, and the run is the default one.
bool exact_candidate_applies(const std::vector<uint8_t>& input, const image_job& given) {
    if (given.mode != mode_undecided || given.resize_target != 0 || given.preview_original || given.preview_check)
        return false;
    if (!given.srgb) return true;
    image_job probe = given;
    lodepng::State state;
    return scan_png_chunks(input, state, probe) == 0 && !probe.has_icc;
}

// One road's outcome as the output stage takes it: the assembled file, the
// work image its preview view is drawn from and the job that made it.
struct png_candidate {
    explicit png_candidate(const image_job& j) : job(j) {}
    lodepng::State state;
    std::vector<uint8_t> file;
    std::vector<uint8_t> image;
    image_job job;
    pipeline_step step = pipeline_step::finished;
    bool started = false;
    bool assembled = false;  // the road gave a result and the kept chunks went in

    void start(const std::string& path, const std::vector<uint8_t>& input) {
        started = true;
        step = start_still_pipeline(path, input, state, image, job);
    }
    void finish(const std::vector<uint8_t>& input, const std::vector<uint8_t>& chunk_source) {
        job.result = run_road(file, image, state, input.size(), job);
        assembled = job.result == 0 && assemble_png_output(chunk_source, file, job);
        // Only a preview draws from the work image after the road.
        if (!job.preview) std::vector<uint8_t>().swap(image);
    }
    // The size of the file a normal run leaves: the assembled file when it is
    // written, otherwise the input as it was.
    size_t final_size(size_t chunk_source_size, size_t input_size) const {
        return assembled && png_output_written(file.size(), chunk_source_size) ? file.size() : input_size;
    }
};

// Equal pixels and job records give a road the same result. The mode
// decision's own score is the one field the default mode sets where "-l"
// leaves 0, and no road reads it. Both records are copies of the one the
// file was given, so their padding agrees; a mismatch would only cost the
// exact road a run of its own.
bool same_road_inputs(const png_candidate& a, const png_candidate& b) {
    if (a.image != b.image) return false;
    image_job x = a.job;
    image_job y = b.job;
    x.decision_score = y.decision_score = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Whether the exact candidate's road runs: only where its file can be no
// larger than the lossy candidate's. That is so wherever the lossy road
// failed or left the file as it was. Small images always get it: the road
// costs little there, and a quick estimate says little where palettes and
// chunks make up much of the file. Larger ones get it unless the lossy file
// is well below the quick estimate of the exact one.
bool exact_may_win(const png_candidate& lossy, size_t lossy_size, size_t input_size, const png_candidate& exact,
                   const std::vector<uint8_t>& chunk_source) {
    if (!lossy.assembled || lossy_size >= input_size) return true;
    if (exact.job.pixel_count <= exact_always_pixels) return true;
    std::vector<uint8_t> estimate;
    if (estimate_png_lossless(estimate, exact.image, exact.job) != 0) return true;
    if (!assemble_png_output(chunk_source, estimate, exact.job)) return true;
    const double ratio = exact.job.photo_like ? exact_estimate_ratio_photo : exact_estimate_ratio;
    return double(lossy_size) >= double(estimate.size()) * ratio;
}

// An animation in the default mode gets the same choice as a still image:
// the animated road's file, or the file "-l" would write (its own chunk scan
// and animated road on the input, with the job "-l" would build), whichever
// is smaller, the exact one on a tie; a file a road does not keep counts as
// the input's size. The exact road is spared where the animated road was
// "-l"'s own (the lossless road on the frames as read, with "-l"'s quality
// settings), and it stops writing as soon as its file would be longer than
// the other. `given` is the job as the file was given, `job` the one the
// chunk scan filled, which receives the kept road's outcome. Both roads run
// inside the one critical section of the animated road: one animation at a
// time in the whole process, whichever worker holds it, so the frame
// pipeline's large buffers and threaded compressors never run for two at once.
void optimize_animation(const std::string& path, const std::vector<uint8_t>& input, const image_job& given,
                        image_job& job) {
#pragma omp critical(velto_apng_road)
    {
        std::vector<uint8_t> output;
        apng_road_report report;
        build_optimized_apng(path, input, output, job, SIZE_MAX, &report);
        image_job exact = lossless_job_of(given);
        const bool same_as_exact = report.lossless_as_given && !given.srgb && given.quality == exact.quality &&
                                   given.quality_default == exact.quality_default;
        std::vector<uint8_t> exact_output;
        if (!same_as_exact && exact_candidate_applies(input, given)) {
            lodepng::State state;
            const size_t size = output.empty() ? input.size() : output.size();
            if (scan_png_chunks(input, state, exact) == 0 && exact.is_apng)
                build_optimized_apng(path, input, exact_output, exact, size);
        }
        if (!exact_output.empty() && exact.result == 0) {
            job = exact;
            output.swap(exact_output);
        }
        if (job.result == 0 && !output.empty() && !replace_file_contents(path, output.data(), output.size()))
            job.result = 1;
    }
}

}  // namespace

bool run_png_pipeline(const std::string& path, const std::vector<uint8_t>& input, std::vector<uint8_t>& result,
                      std::vector<uint8_t>& image, image_job& job) {
    lodepng::State state;
    const image_job given = job;
    const pipeline_step step = start_still_pipeline(path, input, state, image, job);
    if (step == pipeline_step::animation) optimize_animation(path, input, given, job);
    if (step == pipeline_step::finished || step == pipeline_step::animation) return false;
    if (step == pipeline_step::road_next) job.result = run_road(result, image, state, input.size(), job);
    return job.result == 0;
}

bool build_png_output(const std::string& path, const std::vector<uint8_t>& input,
                      const std::vector<uint8_t>& chunk_source, std::vector<uint8_t>& file, std::vector<uint8_t>& image,
                      image_job& job) {
    png_candidate lossy(job);
    lossy.start(path, input);
    if (lossy.step == pipeline_step::animation) {
        optimize_animation(path, input, job, lossy.job);
        job = lossy.job;
        return false;
    }
    if (lossy.step != pipeline_step::road_next) {
        job = lossy.job;
        if (lossy.step == pipeline_step::finished) return false;
        // "-preview-original": the output stage draws the decoded image.
        image.swap(lossy.image);
        file.clear();
        return assemble_png_output(chunk_source, file, job);
    }

    const bool with_exact = exact_candidate_applies(input, job);
    png_candidate exact(lossless_job_of(job));
    bool lossy_is_exact = false;
    if (with_exact && lossy.job.mode == mode_lossless) {
        // The default road may be the very road "-l" takes: then its result
        // is the exact candidate.
        exact.start(path, input);
        lossy_is_exact = exact.step == pipeline_step::road_next && same_road_inputs(lossy, exact);
    }
    lossy.finish(input, chunk_source);
    const size_t lossy_size = lossy.final_size(chunk_source.size(), input.size());

    if (with_exact && !lossy_is_exact) {
        if (!exact.started) exact.start(path, input);
        if (exact.step == pipeline_step::road_next &&
            exact_may_win(lossy, lossy_size, input.size(), exact, chunk_source))
            exact.finish(input, chunk_source);
    }
    const size_t exact_size = exact.final_size(chunk_source.size(), input.size());
    png_candidate& chosen = exact.assembled && exact_size <= lossy_size ? exact : lossy;
    job = chosen.job;
    file.swap(chosen.file);
    image.swap(chosen.image);
    return chosen.assembled;
}

int optimize_png_file(const std::string& path, image_job& job) {
    const std::vector<uint8_t> input = load_file_bytes(path);
    std::vector<uint8_t> frameless;
    const std::vector<uint8_t>& chunk_source = without_frame_chunks(input, frameless) ? frameless : input;
    std::vector<uint8_t> file;
    std::vector<uint8_t> image;
    if (build_png_output(path, input, chunk_source, file, image, job))
        write_assembled_png(path, chunk_source.size(), file, image, job);
    return job.result;
}
