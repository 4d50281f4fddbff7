#pragma once
// Outbound messages: a key-to-value map written as compact JSON with keys in ascending
// byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "wire/msg.h"

struct OutValue;
using OutMap = std::map<std::string, OutValue>;
using OutList = std::vector<OutValue>;

struct OutValue {
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, flexID, OutList, OutMap> v;

  OutValue() : v(nullptr) {}
  OutValue(std::nullptr_t) : v(nullptr) {}
  OutValue(bool b) : v(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  OutValue(I i) : v(static_cast<int64_t>(i)) {}
  OutValue(double d) : v(d) {}
  OutValue(const char* s) : v(std::string(s)) {}
  OutValue(std::string s) : v(std::move(s)) {}
  OutValue(std::string_view s) : v(std::string(s)) {}
  OutValue(flexID f) : v(std::move(f)) {}
  OutValue(OutList l) : v(std::move(l)) {}
  OutValue(OutMap m) : v(std::move(m)) {}
};

// Compact JSON text of the message, or nothing when a value cannot be encoded
// (a number that is not finite).
std::optional<std::string> encodeJSON(const OutMap& message);

// A JSON string literal of the text: invalid UTF-8 becomes U+FFFD; '<', '>' and '&' are
// escaped so the text is safe to embed anywhere.
void appendJSONString(std::string& out, std::string_view text);

// The raw JSON value with insignificant white space removed.
std::string compactJSON(std::string_view raw);
