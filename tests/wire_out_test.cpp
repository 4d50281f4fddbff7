/*
 * Compares the whole text encodeJSON returns, so key order, spacing and escapes all count. The id
 * cases run a received line through decodeMsg and back out. A message that can't be encoded yields
 * an empty optional.
 */
#include <gtest/gtest.h>

#include "wire/msg.h"
#include "wire/wire_out.h"

namespace {

TEST(encodeJSON, keys_ascendByteOrder_compact) {
  // Given out of order on purpose: "Z" (0x5A) sorts before every lower-case key, and "t" before
  // its extension "tv".
  OutMap m = {{"t", "hi"}, {"v", 2}, {"name", "PC"}, {"os", "windows"}, {"cast", 1},
              {"tv", 1},   {"Z", true}, {"hid", "ab"}};
  EXPECT_EQ(*encodeJSON(m),
            R"({"Z":true,"cast":1,"hid":"ab","name":"PC","os":"windows","t":"hi","tv":1,"v":2})");
}

// The number keeps its spelling (7.50, not 7.5), and only spaces outside strings go. A missing id
// becomes 0, while an explicit null stays null.
TEST(encodeJSON, flexID_echoedExactly) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {R"({"id":"abc"})", R"({"id":"abc"})"},
      {R"({"id":12})", R"({"id":12})"},
      {R"({"id":7.50})", R"({"id":7.50})"},
      {R"({})", R"({"id":0})"},
      {R"({"id":null})", R"({"id":null})"},
      {R"({"id": [ 1 , "a b" ] })", R"({"id":[1,"a b"]})"},
  };
  for (const auto& c : cases) {
    auto m = decodeMsg(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(*encodeJSON({{"id", m->Id}}), c.want) << c.line;
  }
}

TEST(encodeJSON, values) {
  struct Case {
    OutValue v;
    const char* want;
  } cases[] = {
      {OutValue("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")"},
      {OutValue("<&>"), R"("\u003c\u0026\u003e")"},
      {OutValue("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \\ufffd\""},
      {OutValue(-5), "-5"},
      {OutValue(int64_t(INT64_MIN)), "-9223372036854775808"},
      {OutValue(0.5), "0.5"},
      {OutValue(1e21), "1e+21"},
      {OutValue(1e-7), "1e-7"},
      {OutValue(100.0), "100"},
      {OutValue(false), "false"},
      {OutValue(nullptr), "null"},
      {OutValue(OutList{1, "x"}), R"([1,"x"])"},
      {OutValue(OutMap{{"b", 1}, {"a", OutMap{}}}), R"({"a":{},"b":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(*encodeJSON({{"k", c.v}}), std::string("{\"k\":") + c.want + "}");
}

// JSON has no spelling for infinity or NaN, so one such value costs the whole message.
TEST(encodeJSON, nonFiniteNumber_dropsTheMessage) {
  EXPECT_FALSE(encodeJSON({{"x", std::numeric_limits<double>::infinity()}}).has_value());
  EXPECT_FALSE(encodeJSON({{"x", std::numeric_limits<double>::quiet_NaN()}}).has_value());
}

}  // namespace
