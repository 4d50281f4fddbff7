#pragma once
// The head of an HTTP/1.x request from a phone's browser, parsed strictly: anything a
// careful server would refuse is refused, never guessed at.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::vector<HttpHeader> headers;

  // The first header of that name (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
  size_t count(std::string_view name) const;
  // Whether a comma-separated header holds the token (case-insensitive).
  bool hasToken(std::string_view name, std::string_view token) const;
};

// A request head larger than this is refused whole.
inline constexpr size_t kMaxRequestHead = 8192;

enum class HeadStatus { incomplete, complete, malformed, tooLarge };

// Parses the head at the start of `buf` (everything read so far). On `complete`, `used`
// is its length including the blank line.
HeadStatus parseRequestHead(std::string_view buf, HttpRequest& out, size_t& used);

// What the first bytes of a connection say: an HTTP request line (a method name and a
// space), not one, or not yet known.
enum class FirstBytes { http, other, undecided };
FirstBytes classifyFirstBytes(std::string_view prefix);

bool equalsNoCase(std::string_view a, std::string_view b);
