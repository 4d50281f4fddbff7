/*
 * Turns a message map into one line of compact JSON by appending to a single string. encodeJSON
 * starts at the outer map, and appendMap and appendValue call each other for nested maps and
 * lists, passing text to appendJSONString and raw ids to compactJSON. A false from any depth stops
 * the walk at once and leaves half-written text in the string, which encodeJSON throws away.
 * Nothing here keeps state between calls.
 */
#include "wire/wire_out.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace {

const char kHex[] = "0123456789abcdef";

bool appendNumber(std::string& out, double d) {
  // JSON has no form for NaN or infinity, so one such number fails the whole message.
  if (!std::isfinite(d)) return false;
  char buf[64];
  double a = std::fabs(d);
  // Plain notation for ordinary magnitudes, exponent form outside them; shortest digits
  // that read back to the same value.
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d,
                         sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // "1e-07" reads better as "1e-7".
    size_t e = s.find('e');
    // The tail from 'e' must be exactly four characters with a zero after the sign: "e-07" becomes
    // "e-7", while "e-10" and "e+21" stay as they are.
    if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 2] == '0' && s.size() - e == 4)
      s.erase(e + 2, 1);
  }
  out += s;
  return true;
}

bool appendValue(std::string& out, const OutValue& v);

bool appendMap(std::string& out, const OutMap& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, val] : m) {
    if (!first) out += ',';
    first = false;
    appendJSONString(out, k);
    out += ':';
    if (!appendValue(out, val)) return false;
  }
  out += '}';
  return true;
}

// The case numbers are the positions of the types in OutValue's variant, so reordering or
// inserting a type there means renumbering here.
bool appendValue(std::string& out, const OutValue& v) {
  switch (v.v.index()) {
    case 0: out += "null"; return true;
    case 1: out += std::get<bool>(v.v) ? "true" : "false"; return true;
    case 2: {
      // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion always
      // fits.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<int64_t>(v.v));
      out.append(buf, r.ptr);
      return true;
    }
    case 3: return appendNumber(out, std::get<double>(v.v));
    case 4: appendJSONString(out, std::get<std::string>(v.v)); return true;
    case 5: {
      const flexID& f = std::get<flexID>(v.v);
      // An id without a value goes out as the number 0; otherwise its raw JSON is copied, so a
      // quoted id keeps its quotes.
      out += f.empty() ? std::string("0") : compactJSON(f.raw);
      return true;
    }
    case 6: {
      out += '[';
      bool first = true;
      for (const auto& e : std::get<OutList>(v.v)) {
        if (!first) out += ',';
        first = false;
        if (!appendValue(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case 7: return appendMap(out, std::get<OutMap>(v.v));
  }
  return false;
}

}  // namespace

namespace {
// Bytes that go out as they are: printable ASCII other than the quote, the backslash and
// the three characters escaped for safe embedding.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; c++) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain bytes at once: Base64 file chunks are nothing else.
    size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) run++;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(s.substr(i));
      if (n == 0) {
        out += "\\ufffd";
        // Moves on by one byte only, so decoding resumes at the very next byte and each rejected
        // byte gives its own replacement character.
        i++;
        continue;
      }
      // U+2028 and U+2029 end lines in some readers.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + i, n);
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control characters and '<', '>', '&'.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    i++;
  }
  out += '"';
}

std::string compactJSON(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < raw.size()) {
        // Takes the escaped character along with its backslash, so an escaped quote does not end
        // the string and later spaces inside it survive.
        out += raw[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

std::optional<std::string> encodeJSON(const OutMap& message) {
  std::string out;
  out.reserve(64);
  if (!appendMap(out, message)) return std::nullopt;
  return out;
}
