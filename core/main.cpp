// Entry point of the engine: options, priority, file list, title, workers, exit code.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/dispatch.h"
#include "core/options.h"
#include "core/platform.h"
#include "core/walked_arguments.h"

// Runs one engine pass: the options are parsed, the walked arguments resolved, the inputs
// collected, the workers run, and the shared failure flags turned into the exit code.
int main(int argc, char** argv) {
    default_flags flags;
    init_default_flags(flags);
    command_line_outcome cl = parse_command_line(argc, argv, flags);
    if (cl.finished) {
        // A parse that ends on a bad command line still sets run_failed, so the flag agrees with
        // the exit code returned here.
        if (cl.bad_command_line) run_failed.store(1);
        return cl.exit_code;
    }
    std::vector<walked_argument> walked;
    // getenv gives null when the variable is unset, and that value is passed on unchanged.
    if (!parse_walked_arguments(std::getenv(walked_variable), cl.paths, walked)) {
        run_failed.store(1);
        return exit_bad_command_line;
    }

    // Process level 0 lowers CPU and I/O priority before any input is read.
    if (flags.process_level == 0) enter_background_priority();

    std::atomic<uint64_t> next_file_index{0};
    std::atomic<uint32_t> run_result{0};
    input_collection inputs = collect_inputs(cl.paths, run_result, walked);
    flags.single_file = names_single_file(inputs) ? 1 : 0;

    // The starting title is shown only when collecting the inputs raised no error.
    if (flags.verbose && run_result.load() == 0) set_console_title("(0%) - krast");

    // The two atomic counters live in this frame and are shared with every worker, so their values
    // afterwards cover all files.
    run_file_workers(inputs.files, flags, next_file_index, run_result, flags.worker_threads);

    return run_exit_code(flags, inputs.path_arg_count, run_failed.load() != 0, run_result.load(),
                         preview_refused.load() != 0);
}
