// Starts the engine as a child process and waits for it on the GUI thread,
// processing the window's events every millisecond so the window stays
// responsive. Nothing is piped: the engine's input and output are the null
// device and its error stream is the front end's own. The program, its
// arguments and the folder are handed to the system as the bytes they are,
// so a file name that is not valid UTF-8 reaches the engine unchanged (Qt's
// process class would pass every argument through UTF-16 and lose such bytes).
// The engine gets the front end's environment with LOCALAPPDATA set to the
// front end's data folder as an absolute path, so both use the same folder
// for the preview files even when the folder was given relative, and with
// VELTO_WALKED for a run over rows (see engine_environment.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs `program` with `args` in `folder` and returns its exit status (0..255).
// Returns engine_run_failed (batching.h) when it could not be started, when
// it crashed or was ended by a signal, when `window_visible` is false before
// the start, and while another engine process is being waited for: at most
// one engine process exists at a time. When `window_visible` turns false
// during the wait, the engine is asked to end (SIGTERM, which lets it remove
// its temporary files) and killed if it has not ended a few seconds later.
// `walked_items` holds one walked_item per path argument of a run over rows,
// and nothing for a run without rows (the handshake).
uint32_t run_process(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     const std::function<bool()>& window_visible,
                     const std::vector<std::string>& walked_items = {});
