// What was written to a pseudo-terminal, read at its master side. Output
// reaches the master a little after the write (the kernel hands it on in a
// worker thread, later still on a busy machine), so a pause in it says
// nothing. The reader writes a mark to the terminal itself and reads up to
// that mark: everything written to the terminal before the mark arrives
// before it.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <string>

inline std::string terminal_output(int master, int terminal) {
    static const std::string mark = "<end of output>";
    if (::write(terminal, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) return "(no mark written)";
    std::string got;
    char buf[256];
    pollfd ready{master, POLLIN, 0};
    // A minute without the mark is a fault, not a busy machine.
    while (got.find(mark) == std::string::npos && ::poll(&ready, 1, 60000) > 0) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    const size_t at = got.find(mark);
    return at == std::string::npos ? got + "(no mark read)" : got.substr(0, at);
}
