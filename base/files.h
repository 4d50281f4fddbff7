#pragma once
// File-system helpers over UTF-8 paths.
#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path fsPath(const std::string& utf8);
std::string joinPath(const std::string& folder, const std::string& name);
// Creates the folder and missing parents; the folders it creates get these permissions
// where the file system keeps them. True when the folder exists afterwards.
bool makeDirs(const std::string& folder, std::filesystem::perms perms);
void setFileMode(const std::string& path, std::filesystem::perms perms);
bool fileExists(const std::string& path);
// Replaces the file's content. Error text on failure.
bool writeWholeFile(const std::string& path, std::string_view content,
                    std::filesystem::perms perms, std::string* err);
bool readWholeFile(const std::string& path, std::string* out, std::string* err);
// Replaces the file's content atomically, readable by the owner only.
bool replaceFilePrivately(const std::string& path, std::string_view content, std::string* err);
