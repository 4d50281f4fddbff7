#pragma once
// The phone page's files, built into the program.
#include <span>
#include <string_view>

struct PageAsset {
  std::string_view name;  // served at "/" + name; "index.html" also at "/"
  std::string_view type;  // Content-Type
  std::string_view body;
  std::string_view etag;  // quoted, from the file's hash
};

using PageAssets = std::span<const PageAsset>;

// The page this build carries (generated at build time).
PageAssets builtInPage();
