#pragma once

#include <optional>
#include <string>
#include <vector>

// Starts the program at `path` with `args` (without the program name) as its arguments, from an
// argument vector: no shell sees them. The program runs detached from this process, in the
// current working folder, and inherits only standard input, output and error. False when it
// could not be started (missing, not executable); the reason is then written to standard error.
bool StartProgram(const std::string& path, const std::vector<std::string>& args);

// Runs `program` (looked up in PATH when it holds no "/") with `args` from an argument vector,
// as StartProgram does, and waits for it to end. Its exit status, 128 + the signal number when a
// signal ended it; nullopt when it could not be started. Not on Windows, where nothing needs it.
std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args);
