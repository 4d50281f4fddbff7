#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 boundary.
#include <string>
#include <string_view>

std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);
