#pragma once
// The few C-library calls whose form differs between systems.
#include <cstdio>
#include <ctime>
#include <string>

// Opens a file named by a UTF-8 path (fopen modes).
std::FILE* openFileUtf8(const std::string& path, const char* mode);
// Pushes the file's written data to the disk; false when the system refuses.
bool syncFile(std::FILE* f);
// Broken-down local time.
std::tm localTime(std::time_t t);
