// Our own scanner for inbound lines: the decoding rules (case-insensitive keys, later
// duplicates win, strict integers, invalid UTF-8 replaced, raw identifiers) belong to
// the protocol, not to a general JSON library.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "wire/msg.h"
#include "base/utf8.h"

namespace {

enum class Kind { Text, Int, Num, Bool, Sides, Target, Id, OptInt };

// Ties a JSON key to its member of msg. decodeMember follows the pointer that belongs to `kind`
// without checking it, so the two must match. Sides, Target and Id name their member in
// decodeMember and need no pointer here.
struct Field {
  std::string_view key;
  Kind kind;
  std::string msg::*text = nullptr;
  int64_t msg::*integer = nullptr;
  double msg::*number = nullptr;
  bool msg::*flag = nullptr;
  std::optional<int64_t> msg::*optional = nullptr;
};

constexpr Field T(const char* k, std::string msg::*m) { return {k, Kind::Text, m}; }
constexpr Field I(const char* k, int64_t msg::*m) { return {k, Kind::Int, nullptr, m}; }
constexpr Field N(const char* k, double msg::*m) { return {k, Kind::Num, nullptr, nullptr, m}; }
constexpr Field B(const char* k, bool msg::*m) {
  return {k, Kind::Bool, nullptr, nullptr, nullptr, m};
}
// An integer whose absence means something of its own.
constexpr Field O(const char* k, std::optional<int64_t> msg::*m) {
  return {k, Kind::OptInt, nullptr, nullptr, nullptr, nullptr, m};
}

// Sorted by key, so a reader finds a field at a glance.
constexpr std::array kFields = {
    T("addr", &msg::Addr),   T("app", &msg::App),         I("b", &msg::B),
    T("c", &msg::C),         T("code", &msg::Code),       T("col", &msg::Col),
    I("d", &msg::D),         T("data", &msg::Data),       I("del", &msg::Del),
    T("dev", &msg::Dev),     I("dim", &msg::Dim),         T("display", &msg::Display),
    B("down", &msg::Down),   N("dx", &msg::Dx),           N("dy", &msg::Dy),
    T("epk", &msg::EPK),     T("f", &msg::F),             T("from", &msg::From),
    I("h", &msg::H),         Field{"id", Kind::Id},       T("k", &msg::K),
    N("level", &msg::Level), T("m", &msg::M),             T("mac", &msg::MAC),
    I("mods", &msg::Mods),   O("mon", &msg::Mon),
                             T("n", &msg::N),             T("name", &msg::Name),
    B("on", &msg::On),       T("p", &msg::P),             T("plat", &msg::Plat),
    I("port", &msg::Port),   T("quality", &msg::Quality), N("rf", &msg::Rf),
    T("rid", &msg::Rid),     T("s", &msg::S),             I("secs", &msg::Secs),
    I("seq", &msg::Seq),     T("sid", &msg::Sid),         Field{"sides", Kind::Sides},
    I("size", &msg::Size),   T("spk", &msg::SPK),         I("sq", &msg::Sq),
    I("sv", &msg::SV),       T("t", &msg::T),             T("tag", &msg::Tag),
    Field{"target", Kind::Target},
    T("to", &msg::To),       T("u", &msg::U),             I("v", &msg::V),
    I("w", &msg::W),         B("warn", &msg::Warn),       N("x", &msg::X),
    N("y", &msg::Y),         N("z", &msg::Z),
};

// The strict comparison also stops the build when a key is listed twice.
constexpr bool sortedFields() {
  for (size_t i = 1; i < kFields.size(); i++)
    if (!(kFields[i - 1].key < kFields[i].key)) return false;
  return true;
}
static_assert(sortedFields());

// Folds a key the way the protocol matches keys: ASCII letters ignore case, and the two
// non-ASCII letters whose simple case folding reaches an ASCII letter of our keys
// (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s) count as that letter.
bool foldKey(std::string_view key, char* out, size_t cap, size_t* len) {
  size_t n = 0;
  for (size_t i = 0; i < key.size();) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    char f;
    if (c < 0x80) {
      f = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      i++;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      f = 'k';
      i += 3;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      f = 's';
      i += 2;
    } else {
      // No other non-ASCII character can match a known key, so the key counts as unknown.
      return false;
    }
    // A key that folds to more than `cap` letters is unknown too. A new key longer than
    // findField's eight-byte buffer would therefore never be found.
    if (n == cap) return false;
    out[n++] = f;
  }
  *len = n;
  return true;
}

// A folded key of up to eight letters packed into one integer, so a lookup compares
// integers instead of strings.
constexpr uint64_t packKey(std::string_view k) {
  // The first letter goes into the lowest byte, so "dx" becomes 0x7864. More than eight letters
  // would shift past the 64 bits.
  uint64_t v = 0;
  for (size_t i = 0; i < k.size(); i++) v |= uint64_t(static_cast<unsigned char>(k[i])) << (8 * i);
  return v;
}

struct CodeIndex {
  uint64_t code;
  size_t index;
};

// A second index is needed because packed codes do not sort alphabetically: the last letter weighs
// most, so "to" (0x6F74) comes before "app" (0x707061). It is built at compile time from kFields
// and needs no upkeep of its own.
constexpr auto kByCode = [] {
  std::array<CodeIndex, kFields.size()> a{};
  for (size_t i = 0; i < kFields.size(); i++) a[i] = {packKey(kFields[i].key), i};
  std::sort(a.begin(), a.end(), [](const CodeIndex& x, const CodeIndex& y) { return x.code < y.code; });
  return a;
}();

const Field* findField(std::string_view key) {
  char buf[8];
  size_t len = 0;
  if (key.empty() || !foldKey(key, buf, sizeof buf, &len)) return nullptr;
  uint64_t code = packKey(std::string_view(buf, len));
  auto it = std::lower_bound(kByCode.begin(), kByCode.end(), code,
                             [](const CodeIndex& c, uint64_t v) { return c.code < v; });
  // lower_bound gives the first code that is not smaller, which may belong to another key.
  if (it == kByCode.end() || it->code != code) return nullptr;
  return &kFields[it->index];
}

// Limits how many containers may be open at once in a skipped value, and so how far skipValue's
// stack grows.
constexpr int kMaxDepth = 10000;

// A cursor over one line, which it views without copying, so the text must outlive it. When eat or
// literal returns false the position has not moved. The larger parsing steps may stop halfway, and
// their failure makes the whole line fail.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void ws() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      p_++;
    }
  }
  bool atEnd() const { return p_ >= s_.size(); }
  // The zero returned at the end matches no token, so callers can test the next character without
  // a bounds check.
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    p_++;
    return true;
  }
  bool literal(std::string_view lit) {
    if (s_.substr(p_, lit.size()) != lit) return false;
    p_ += lit.size();
    return true;
  }
  size_t pos() const { return p_; }
  std::string_view slice(size_t from) const { return s_.substr(from, p_ - from); }

  // A JSON string, decoded to UTF-8 with invalid sequences replaced by U+FFFD.
  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    // `run` marks the start of text not yet copied. Plain ASCII is only stepped over and then
    // appended in one piece when a quote, an escape or a non-ASCII byte turns up.
    size_t run = p_;
    while (true) {
      if (p_ >= s_.size()) return false;
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        out.append(s_.data() + run, p_ - run);
        p_++;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        p_++;
        continue;
      }
      out.append(s_.data() + run, p_ - run);
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        size_t n = utf8SequenceLength(s_.substr(p_));
        if (n == 0) {
          out += kReplacementChar;
          // Only one byte is given up, so decoding resumes at the very next one and a valid
          // character after a bad byte survives.
          p_++;
        } else {
          out.append(s_.data() + p_, n);
          p_ += n;
        }
      }
      run = p_;
    }
  }

  // Validates a string without keeping it.
  bool skipString() {
    // Accepts the same strings as string() does, bad UTF-8 and lone surrogates included, so
    // whether a line is well formed does not depend on which keys are known.
    if (!eat('"')) return false;
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        p_++;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        p_++;
        if (p_ >= s_.size()) return false;
        char e = s_[p_];
        if (e == 'u') {
          for (int i = 1; i <= 4; i++)
            if (p_ + i >= s_.size() || hexVal(s_[p_ + i]) < 0) return false;
          // Passes the `u` and its four digits.
          p_ += 5;
          continue;
        }
        // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out
        // separately.
        if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return false;
      }
      p_++;
    }
    return false;
  }

  // A JSON number's text, checked against the grammar.
  bool number(std::string_view& text, bool& integral) {
    size_t start = p_;
    integral = true;
    eat('-');
    // Nothing may follow a leading zero but a fraction or an exponent. For 012 the number ends
    // after the 0, and the caller then fails on the 1 where it expects a comma or a bracket.
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (isDigit(peek())) p_++;
    } else {
      return false;
    }
    if (eat('.')) {
      // This records how the number is written, not its value: 1.0 and 1e3 are whole but are still
      // refused for an integer field.
      integral = false;
      if (!isDigit(peek())) return false;
      while (isDigit(peek())) p_++;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      p_++;
      if (peek() == '+' || peek() == '-') p_++;
      if (!isDigit(peek())) return false;
      while (isDigit(peek())) p_++;
    }
    text = s_.substr(start, p_ - start);
    return true;
  }

  // Validates any JSON value, without recursion so a deeply nested line cannot
  // exhaust the reader's stack.
  bool skipValue() {
    // Holds the opening bracket of each container still open, innermost last. An empty stack after
    // a value means the outermost value is complete.
    std::vector<char> stack;
    while (true) {
      ws();
      char c = peek();
      if (c == '{' || c == '[') {
        if (static_cast<int>(stack.size()) >= kMaxDepth) return false;
        p_++;
        ws();
        char close = c == '{' ? '}' : ']';
        // An empty container is a finished value and is never pushed. Without this case, the loop
        // would look for a key or a value in front of the closing bracket.
        if (eat(close)) {
          if (!afterValue(stack)) return false;
          if (stack.empty()) return true;
          continue;
        }
        stack.push_back(c);
        // Takes the key and its colon, so that the loop always starts in front of a value.
        if (c == '{' && !memberKey()) return false;
        continue;
      }
      if (c == '"') {
        if (!skipString()) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        std::string_view t;
        bool integral;
        if (!number(t, integral)) return false;
      }
      // In {"a":[1,2]} the call after 1 takes the comma and returns with two containers open. The
      // call after 2 takes both closing brackets and leaves the stack empty, which ends the loop.
      if (!afterValue(stack)) return false;
      if (stack.empty()) return true;
    }
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // After a value inside containers: a comma (and the next key in an object) or the
  // closing brackets. Leaves the scanner before the next value.
  bool afterValue(std::vector<char>& stack) {
    // With no container open this takes nothing, not even white space, so the position stays right
    // at the end of the value. Kind::Id relies on that for its slice.
    while (!stack.empty()) {
      ws();
      char open = stack.back();
      if (eat(',')) {
        // A comma commits to another member, so a trailing comma in an object fails here. In an
        // array it fails when skipValue meets the bracket instead of a value.
        if (open == '{' && !memberKey()) return false;
        return true;
      }
      if (!eat(open == '{' ? '}' : ']')) return false;
      stack.pop_back();
    }
    return true;
  }

  bool memberKey() {
    ws();
    if (!skipString()) return false;
    ws();
    return eat(':');
  }

  bool hex4(uint32_t& v) {
    if (p_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; i++) {
      int h = hexVal(s_[p_ + i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  bool escape(std::string& out) {
    p_++;  // backslash
    if (p_ >= s_.size()) return false;
    char e = s_[p_++];
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp < 0xDC00) {
      // A high surrogate counts only with a low one right after it.
      size_t save = p_;
      uint32_t lo;
      if (s_.substr(p_, 2) == "\\u") {
        p_ += 2;
        if (!hex4(lo)) return false;
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
          // U+1F600.
          appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
          return true;
        }
      }
      p_ = save;
      out += kReplacementChar;
      return true;
    }
    if (cp >= 0xDC00 && cp < 0xE000) {
      out += kReplacementChar;
      return true;
    }
    appendUtf8(out, cp);
    return true;
  }

  std::string_view s_;
  size_t p_ = 0;
};

// The whole text must be used and the value must fit: 9223372036854775808 is refused. On failure
// from_chars leaves `out` as it was.
bool parseInt(std::string_view text, int64_t& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parseNum(std::string_view text, double& out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is a wrong value.
    size_t e = text.find_first_of("eE");
    // from_chars reports both extremes with the same error, so the text has to tell them apart:
    // 1e-400 has a negative exponent and becomes zero, while 1e400 is refused.
    bool tiny = (e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-') ||
                text.substr(text[0] == '-' ? 1 : 0, 2) == "0.";
    if (!tiny) return false;
    out = text[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Null is kept apart from Ok because it is accepted but stores nothing; callers that decode into a
// temporary must know not to copy it.
enum class Got { Ok, Null, Bad };

// A scalar of the wanted kind, or null (which leaves the field as it was).
Got scalar(Scanner& sc, Kind kind, std::string* text, int64_t* integer, double* number,
           bool* flag) {
  sc.ws();
  char c = sc.peek();
  // Tested before the kind, so null is accepted for every scalar field.
  if (c == 'n') return sc.literal("null") ? Got::Null : Got::Bad;
  switch (kind) {
    case Kind::Text:
      if (c != '"') return Got::Bad;
      // Without a target the string is only validated.
      if (text) return sc.string(*text) ? Got::Ok : Got::Bad;
      return sc.skipString() ? Got::Ok : Got::Bad;
    case Kind::Bool:
      if (sc.literal("true")) {
        *flag = true;
        return Got::Ok;
      }
      if (sc.literal("false")) {
        *flag = false;
        return Got::Ok;
      }
      return Got::Bad;
    case Kind::Int:
    case Kind::Num: {
      if (c != '-' && (c < '0' || c > '9')) return Got::Bad;
      std::string_view t;
      bool integral;
      if (!sc.number(t, integral)) return Got::Bad;
      if (kind == Kind::Int) {
        if (!integral || !parseInt(t, *integer)) return Got::Bad;
      } else if (!parseNum(t, *number)) {
        return Got::Bad;
      }
      return Got::Ok;
    }
    // The remaining kinds are not scalars of their own: decodeMember handles them and asks for
    // Text or Int where it needs one.
    default:
      return Got::Bad;
  }
}

// Writes into the existing record, so a repeated target merges: {"id":"a"} followed by {"port":1}
// leaves both Id and Port set. A null changes nothing.
bool decodeTarget(Scanner& sc, castRef& target) {
  sc.ws();
  if (sc.peek() == 'n') return sc.literal("null");
  if (!sc.eat('{')) return false;
  sc.ws();
  if (sc.eat('}')) return true;
  std::string key;
  while (true) {
    sc.ws();
    if (!sc.string(key)) return false;
    sc.ws();
    if (!sc.eat(':')) return false;
    char buf[8];
    size_t len = 0;
    std::string* text = nullptr;
    int64_t* integer = nullptr;
    // Keys match by the same folding as at the top level. One that is unknown or too long leaves
    // both pointers null, and its value is skipped but must still be well formed.
    if (foldKey(key, buf, sizeof buf, &len)) {
      std::string_view k(buf, len);
      if (k == "id") text = &target.Id;
      else if (k == "type") text = &target.Type;
      else if (k == "addr") text = &target.Addr;
      else if (k == "port") integer = &target.Port;
    }
    if (text) {
      if (scalar(sc, Kind::Text, text, nullptr, nullptr, nullptr) == Got::Bad) return false;
    } else if (integer) {
      if (scalar(sc, Kind::Int, nullptr, integer, nullptr, nullptr) == Got::Bad) return false;
    } else if (!sc.skipValue()) {
      return false;
    }
    sc.ws();
    // The next round insists on a quoted key, so a comma before the closing brace is an error.
    if (sc.eat(',')) continue;
    return sc.eat('}');
  }
}

bool decodeSides(Scanner& sc, std::vector<std::string>& sides) {
  sc.ws();
  if (sc.peek() == 'n') return sc.literal("null");
  if (!sc.eat('[')) return false;
  // A repeated list replaces the earlier one, unlike a repeated target. A null has already
  // returned above and keeps the old list.
  sides.clear();
  sc.ws();
  if (sc.eat(']')) return true;
  while (true) {
    // Starts empty for each element, so a null element is added as an empty string: ["a",null]
    // gives two entries.
    std::string s;
    if (scalar(sc, Kind::Text, &s, nullptr, nullptr, nullptr) == Got::Bad) return false;
    sides.push_back(std::move(s));
    sc.ws();
    if (sc.eat(',')) continue;
    return sc.eat(']');
  }
}

bool decodeMember(Scanner& sc, const Field* f, msg& m) {
  // Unknown keys are ignored, but a malformed value under one still rejects the line.
  if (!f) return sc.skipValue();
  switch (f->kind) {
    case Kind::Text: {
      // Decode into a fresh string so a null keeps the earlier value.
      std::string v;
      Got g = scalar(sc, Kind::Text, &v, nullptr, nullptr, nullptr);
      if (g == Got::Ok) m.*(f->text) = std::move(v);
      return g != Got::Bad;
    }
    case Kind::Int:
      // Decoding straight into the record is fine here, since neither a null nor a failed parse
      // writes to the integer.
      return scalar(sc, Kind::Int, nullptr, &(m.*(f->integer)), nullptr, nullptr) != Got::Bad;
    case Kind::Num:
      return scalar(sc, Kind::Num, nullptr, nullptr, &(m.*(f->number)), nullptr) != Got::Bad;
    case Kind::Bool:
      return scalar(sc, Kind::Bool, nullptr, nullptr, nullptr, &(m.*(f->flag))) != Got::Bad;
    case Kind::OptInt: {
      // The temporary keeps null from looking like 0: the optional is set only by a real integer,
      // and otherwise stays as it was.
      int64_t v = 0;
      Got g = scalar(sc, Kind::Int, nullptr, &v, nullptr, nullptr);
      if (g == Got::Ok) m.*(f->optional) = v;
      return g != Got::Bad;
    }
    case Kind::Sides:
      return decodeSides(sc, m.Sides);
    case Kind::Target:
      return decodeTarget(sc, m.Target);
    case Kind::Id: {
      sc.ws();
      // Taken after the white space, so the raw text is exactly the value: 7.50 stays 7.50 and "7"
      // keeps its quotes. Any JSON value is accepted, and null is stored as the text null.
      size_t start = sc.pos();
      if (!sc.skipValue()) return false;
      m.Id.raw = std::string(sc.slice(start));
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// Fills `m` member by member, so after a failure it may hold part of the line and must not be
// used; decodeMsg discards it.
bool decodeInto(std::string_view line, msg& m) {
  Scanner sc(line);
  sc.ws();
  if (sc.peek() == 'n') {
    if (!sc.literal("null")) return false;
    sc.ws();
    // Only white space may follow the value, here and at the end of an object; a second value on
    // the line makes it invalid.
    return sc.atEnd();
  }
  if (!sc.eat('{')) return false;
  sc.ws();
  if (!sc.eat('}')) {
    std::string key;
    while (true) {
      sc.ws();
      if (!sc.string(key)) return false;
      sc.ws();
      if (!sc.eat(':')) return false;
      // Members are applied in the order they arrive, which is what lets a later duplicate of a
      // scalar key win.
      if (!decodeMember(sc, findField(key), m)) return false;
      sc.ws();
      if (sc.eat(',')) continue;
      if (sc.eat('}')) break;
      return false;
    }
  }
  sc.ws();
  return sc.atEnd();
}

}  // namespace

std::optional<msg> decodeMsg(std::string_view line) {
  // One object returned on every path, so it is built in place and never moved.
  std::optional<msg> out(std::in_place);
  if (!decodeInto(line, *out)) out.reset();
  return out;
}
