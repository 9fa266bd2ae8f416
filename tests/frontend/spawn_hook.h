// Lets a test act at the moment the front end starts a program: after every
// check the front end makes of the rows, before the engine has read a byte
// of its command line. The test program defines posix_spawn itself
// (spawn_hook.cpp); the runner's call binds to that definition, which calls
// the hook and then the system's posix_spawn.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Called with the program's path and its arguments (without argv[0]) before
// each start; none when empty.
extern std::function<void(const std::string& program, const std::vector<std::string>& args)> before_spawn;
