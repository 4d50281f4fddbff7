#pragma once
// What the virtual desktop takes from the machine it runs on.
#include <cstdint>
#include <optional>
#include <string>

// The running program's file.
std::optional<std::string> runningProgramPath();
// An exclusive lock held on the file until unlockFile: a handle, or -1 when another
// holds it, or -2 when the file cannot be had.
intptr_t lockFileExclusive(const std::string& path);
void unlockFile(intptr_t handle);
// Waits up to 100 ms for standard input and appends what came; false at its end.
bool readStandardInput(std::string& into);
