// posix_spawn with a hook before the start; see spawn_hook.h.
#include "spawn_hook.h"

#include <dlfcn.h>
#include <spawn.h>

std::function<void(const std::string&, const std::vector<std::string>&)> before_spawn;

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    using spawn_function = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                                   char* const[], char* const[]);
    // RTLD_NEXT finds the next posix_spawn in load order, the system's, rather than this one,
    // which would call itself; the lookup runs once.
    static const auto system_spawn = reinterpret_cast<spawn_function>(::dlsym(RTLD_NEXT, "posix_spawn"));
    if (before_spawn) {
        std::vector<std::string> args;
        // Skips argv[0] unless argv is empty: {"core", "-x", null} gives {"-x"}.
        for (char* const* a = argv[0] ? argv + 1 : argv; *a; ++a) args.emplace_back(*a);
        before_spawn(path, args);
    }
    // The hook only sees the start; the arguments go on unchanged once it returns.
    return system_spawn(pid, path, actions, attributes, argv, envp);
}
