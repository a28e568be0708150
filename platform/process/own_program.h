#pragma once

#include <string>

// The folder of the running program's file, with a closing "/"; empty when unknown.
std::string OwnProgramFolder();

// Whether standard error goes to a terminal (where a line can be rewritten in place).
bool StandardErrorIsTerminal();

// Ends the process with `status` at once: no destructors of static objects, no exit handlers,
// while other threads may still be using what those would tear down. Buffered output is lost.
[[noreturn]] void EndProcessNow(int status);
