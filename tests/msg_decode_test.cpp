/*
 * Feeds single JSON lines to decodeMsg and checks whether a msg comes back and what its fields
 * hold. The table rows carry the line, the expected outcome and a check; the parameterised test
 * compares the outcome first and runs the check on the decoded msg afterwards. A refused line is
 * an empty optional, so there is no half-filled msg to look at. Nesting depth has a test of its
 * own, because its lines are built at run time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wire/msg.h"

namespace {

// The check runs after ok has matched, so in a row with ok false it is not called at all.
struct Case {
  const char* name;
  std::string line;
  bool ok;
  std::function<void(const msg&)> check;
};

// Fills the check slot of refused rows. It is a real function because calling an empty
// std::function would throw.
void noCheck(const msg&) {}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

const Case kCases[] = {
    {"null gives zero msg", "null", true, [](const msg& m) { EXPECT_EQ(m, msg{}); }},
    {"empty object", "{}", true, [](const msg& m) { EXPECT_EQ(m, msg{}); }},
    {"typical mm", R"({"t":"mm","dx":3.75,"dy":-2})", true,
     [](const msg& m) {
       EXPECT_EQ(m.T, "mm");
       // 3.75 has an exact binary form, so plain equality holds without a tolerance.
       EXPECT_EQ(m.Dx, 3.75);
       EXPECT_EQ(m.Dy, -2);
     }},
    {"keys ignore case", R"({"T":"key","C":"a","MODS":3})", true,
     [](const msg& m) {
       EXPECT_EQ(m.T, "key");
       EXPECT_EQ(m.C, "a");
       EXPECT_EQ(m.Mods, 3);
     }},
    {"kelvin sign folds to k", "{\"\xE2\x84\xAA\":\"enter\"}", true,
     [](const msg& m) { EXPECT_EQ(m.K, "enter"); }},
    {"later duplicate wins", R"({"t":"a","T":"b"})", true,
     [](const msg& m) { EXPECT_EQ(m.T, "b"); }},
    {"null keeps field zero", R"({"t":null,"v":null,"down":null,"sides":null})", true,
     [](const msg& m) { EXPECT_EQ(m, msg{}); }},
    {"null after a value keeps the value", R"({"t":"x","t":null})", true,
     [](const msg& m) { EXPECT_EQ(m.T, "x"); }},
    {"unknown keys ignored whatever they hold", R"({"zz":[1,{"a":[]}],"t":"ping","q":-1e9})",
     true, [](const msg& m) { EXPECT_EQ(m.T, "ping"); }},
    {"a monitor index is kept, zero included", R"({"t":"tv.mon","mon":0})", true,
     [](const msg& m) { EXPECT_EQ(m.Mon, int64_t{0}); }},
    {"no monitor index: absent, not zero", R"({"t":"tv.sub","w":360})", true,
     [](const msg& m) { EXPECT_FALSE(m.Mon.has_value()); }},
    {"a null monitor index stays absent", R"({"mon":null})", true,
     [](const msg& m) { EXPECT_FALSE(m.Mon.has_value()); }},
    {"a monitor index as text refuses the line", R"({"mon":"1"})", false, noCheck},
    {"a fractional monitor index refuses the line", R"({"mon":1.5})", false, noCheck},
    {"white space everywhere", " \t{ \"t\" : \"ping\" ,\r\n\"v\" : 2 } ", true,
     [](const msg& m) {
       // The line holds all four JSON white-space characters, including a space after the closing
       // brace. That space must pass, while the x in the trailing garbage row must not.
       EXPECT_EQ(m.T, "ping");
       EXPECT_EQ(m.V, 2);
     }},
    {"int64 limits", R"({"secs":9223372036854775807,"del":-9223372036854775808})", true,
     [](const msg& m) {
       // Reading integers through a double would fail here: 9223372036854775807 would round up to
       // 2^63. One more than this value is refused further down.
       EXPECT_EQ(m.Secs, INT64_MAX);
       EXPECT_EQ(m.Del, INT64_MIN);
     }},
    {"escapes and surrogate pair", R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", true,
     [](const msg& m) { EXPECT_EQ(m.S, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"); }},
    {"lone surrogate becomes U+FFFD", R"({"s":"x\ud800y\udc00"})", true,
     [](const msg& m) { EXPECT_EQ(m.S, "x\xEF\xBF\xBDy\xEF\xBF\xBD"); }},
    {"invalid UTF-8 becomes U+FFFD per byte", "{\"s\":\"a\xFF\xC3\x28z\"}", true,
     [](const msg& m) { EXPECT_EQ(m.S, "a\xEF\xBF\xBD\xEF\xBF\xBD(z"); }},
    {"overlong and surrogate encodings are invalid", "{\"s\":\"\xC0\xAF\xED\xA0\x80\"}", true,
     [](const msg& m) { EXPECT_EQ(m.S, repeat("\xEF\xBF\xBD", 5)); }},
    {"flexID number kept raw", R"({"id":7.50})", true,
     [](const msg& m) { EXPECT_EQ(m.Id.raw, "7.50"); }},
    {"flexID text kept with quotes", R"({"id":"7"})", true,
     [](const msg& m) { EXPECT_EQ(m.Id.raw, "\"7\""); }},
    {"flexID null stored as null", R"({"id":null})", true,
     [](const msg& m) { EXPECT_EQ(m.Id.raw, "null"); }},
    {"flexID structure kept raw", R"({"id": {"a" : [1, 2]} })", true,
     [](const msg& m) { EXPECT_EQ(m.Id.raw, R"({"a" : [1, 2]})"); }},
    {"sides list", R"({"sides":["left","right",null]})", true,
     [](const msg& m) { EXPECT_EQ(m.Sides, (std::vector<std::string>{"left", "right", ""})); }},
    {"target object", R"({"target":{"ID":"tv1","type":"cast","addr":"10.0.0.2","port":8009,"x":1}})",
     true,
     [](const msg& m) {
       // Inside the nested object the same key rules hold: "ID" matches whatever its case, and the
       // unknown "x" is skipped.
       EXPECT_EQ(m.Target, (castRef{"tv1", "cast", "10.0.0.2", 8009}));
     }},
    {"bool fields", R"({"down":true,"on":false,"warn":true})", true,
     [](const msg& m) {
       EXPECT_TRUE(m.Down);
       EXPECT_FALSE(m.On);
       EXPECT_TRUE(m.Warn);
     }},
    {"tiny number reads as zero", R"({"x":1e-400})", true, [](const msg& m) { EXPECT_EQ(m.X, 0); }},

    // Lines that must be ignored whole.
    {"text for integer", R"({"t":"mb","b":"1"})", false, noCheck},
    {"fraction for integer", R"({"t":"zoom","d":1.5})", false, noCheck},
    {"exponent for integer", R"({"v":1e2})", false, noCheck},
    {"integer above int64", R"({"secs":9223372036854775808})", false, noCheck},
    {"number too large", R"({"x":1e400})", false, noCheck},
    {"number for text", R"({"t":5})", false, noCheck},
    {"text for bool", R"({"down":"true"})", false, noCheck},
    {"number for bool", R"({"down":1})", false, noCheck},
    {"non-list sides", R"({"sides":"left"})", false, noCheck},
    {"number inside sides", R"({"sides":["left",1]})", false, noCheck},
    {"non-object target", R"({"target":[1]})", false, noCheck},
    {"array top level", R"([{"t":"ping"}])", false, noCheck},
    {"string top level", R"("ping")", false, noCheck},
    {"empty line", "", false, noCheck},
    {"trailing garbage", R"({"t":"ping"}x)", false, noCheck},
    {"two values", R"({"t":"ping"} {})", false, noCheck},
    {"trailing comma", R"({"t":"ping",})", false, noCheck},
    {"unterminated", R"({"t":"ping")", false, noCheck},
    {"raw control character in text", "{\"s\":\"a\tb\"}", false, noCheck},
    {"bad escape", R"({"s":"\x"})", false, noCheck},
    {"leading zero", R"({"v":01})", false, noCheck},
    {"bare minus", R"({"x":-})", false, noCheck},
    {"single quotes", R"({'t':'ping'})", false, noCheck},
    {"bad literal in unknown key", R"({"zz":tru})", false, noCheck},
    {"unbalanced unknown value", R"({"zz":[1,2})", false, noCheck},
};

class DecodeCase : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCase, decodes_as_expected) {
  const Case& c = GetParam();
  std::optional<msg> m = decodeMsg(c.line);
  // An assertion, not an expectation: on a mismatch the body ends here, so a check does not run on
  // a msg that should have been refused.
  ASSERT_EQ(m.has_value(), c.ok) << c.name;
  if (m) c.check(*m);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// "empty object" becomes empty_object. Two rows whose names differ only in punctuation would
// clash.
INSTANTIATE_TEST_SUITE_P(table, DecodeCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           // The cast matters because isalnum is undefined for a negative char,
                           // which a non-ASCII byte can be.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A skipped value still has to be walked to find its end. Recursion without a limit would run out
// of stack at this depth, so the decoder must refuse first.
TEST(decodeMsg, deeplyNestedUnknownValue_isRefusedWithoutCrashing) {
  // The brackets balance, so the refusal comes from the depth of 200,000 and not from bad syntax.
  std::string deep = R"({"zz":)" + repeat("[", 200000) + repeat("]", 200000) + "}";
  EXPECT_FALSE(decodeMsg(deep).has_value());
  // 5,000 levels must still pass, which puts the limit somewhere between the two depths.
  std::string ok = R"({"t":"ping","zz":)" + repeat("[", 5000) + repeat("]", 5000) + "}";
  // Guards the next line, since reading through an empty optional is undefined.
  ASSERT_TRUE(decodeMsg(ok).has_value());
  EXPECT_EQ(decodeMsg(ok)->T, "ping");
}

}  // namespace
