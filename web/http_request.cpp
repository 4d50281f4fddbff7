/*
 * Splits the head of an HTTP/1.x request into method, target, version and headers, and tells from
 * a connection's first bytes whether HTTP is spoken at all. parseRequestHead first looks for the
 * blank line and parses nothing until it is there, so a caller can repeat the call with a longer
 * buffer while the answer is incomplete. The result owns copies of its text and does not depend on
 * the buffer afterwards. Header lookups go through equalsNoCase, since names keep the case they
 * were sent in.
 */
#include "web/http_request.h"

#include <algorithm>

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds A-Z onto a-z, so 'G' (0x47) is tested as 'g' (0x67). Bytes from 0x80 up
  // stay above 'z' and fail.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A request target in origin form: "/" then visible ASCII only.
bool isOriginForm(std::string_view t) {
  if (t.empty() || t.front() != '/') return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool validFieldValue(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const std::string* HttpRequest::header(std::string_view name) const {
  for (const HttpHeader& h : headers)
    if (equalsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

size_t HttpRequest::count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const HttpHeader& h) { return equalsNoCase(h.name, name); }));
}

// Repeated headers count as one list. In "keep-alive, Upgrade" the second piece is trimmed and
// matches the token "upgrade".
bool HttpRequest::hasToken(std::string_view name, std::string_view token) const {
  for (const HttpHeader& h : headers) {
    if (!equalsNoCase(h.name, name)) continue;
    std::string_view v = h.value;
    while (!v.empty()) {
      size_t comma = v.find(',');
      if (equalsNoCase(trimOws(v.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

// out and used are untouched on incomplete and tooLarge. On malformed both have been written, out
// perhaps only in part.
HeadStatus parseRequestHead(std::string_view buf, HttpRequest& out, size_t& used) {
  // Lines end in CRLF; a bare LF is taken too, as the HTTP rules allow a recipient to.
  size_t end = std::string_view::npos, endLen = 0;
  // end is the newline of the last line before the blank one. For "GET / HTTP/1.1" with CRLF
  // endings and no headers that is index 15, endLen is 3 and used becomes 18.
  for (size_t i = 0; i < buf.size() && i < kMaxRequestHead; i++) {
    if (buf[i] != '\n') continue;
    if (i + 1 < buf.size() && buf[i + 1] == '\n') {
      end = i, endLen = 2;
      break;
    }
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
      end = i, endLen = 3;
      break;
    }
  }
  if (end == std::string_view::npos || end + endLen > kMaxRequestHead)
    return buf.size() >= kMaxRequestHead ? HeadStatus::tooLarge : HeadStatus::incomplete;
  used = end + endLen;

  // Keeps that last newline and drops the blank line, so each search for a newline below succeeds
  // and an empty line inside the loop is an error.
  std::string_view head = buf.substr(0, end + 1);
  out = HttpRequest{};
  bool first = true;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
      return HeadStatus::malformed;
    if (first) {
      first = false;
      size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return HeadStatus::malformed;
      // Exactly two spaces are allowed: in "GET / HTTP/1.1" they are at 3 and 5, leaving "/" as
      // the target.
      size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return HeadStatus::malformed;
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string_view version = line.substr(sp2 + 1);
      if (!isToken(method) || !isOriginForm(target)) return HeadStatus::malformed;
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return HeadStatus::malformed;
      out.method = method;
      out.target = target;
      out.version = version;
      continue;
    }
    // A folded line continues the one before; that old form is refused.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return HeadStatus::malformed;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeadStatus::malformed;
    // Not trimmed, so a space before the colon fails isToken.
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimOws(line.substr(colon + 1));
    if (!isToken(name) || !validFieldValue(value)) return HeadStatus::malformed;
    out.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  }
  if (first) return HeadStatus::malformed;
  return HeadStatus::complete;
}

FirstBytes classifyFirstBytes(std::string_view prefix) {
  // Method names in use are short upper-case words; a protocol line starts with "{".
  constexpr size_t kLongestMethod = 16;
  // A space at index 1 to 16 after capitals only means http. "GE" is still undecided, "{" is other
  // at once, and 17 capitals in a row are other.
  for (size_t i = 0; i < prefix.size() && i <= kLongestMethod; i++) {
    char c = prefix[i];
    if (c == ' ') return i > 0 ? FirstBytes::http : FirstBytes::other;
    if (c < 'A' || c > 'Z') return FirstBytes::other;
  }
  return prefix.size() > kLongestMethod ? FirstBytes::other : FirstBytes::undecided;
}
