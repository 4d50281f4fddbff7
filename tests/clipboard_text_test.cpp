// Clipboard text for a phone: "clip.get" and "clip.set" against the virtual desktop's
// clipboard, called directly and through a sealed session.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clip_service.h"
#include "clipboard/clip_text.h"
#include "core/conn.h"
#include "wire/msg.h"
#include "tests/support/kept_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

using Phone = KeptConnection;

// The id is raw JSON text, not a plain value: 5 makes a number, while a string id must bring its
// own quotes, as in "7" with the quotes included.
msg clipGetMsg(std::string rawId) {
  msg m;
  m.T = "clip.get";
  m.Id.raw = std::move(rawId);
  return m;
}

// No id is set, because a set is not answered; the tests judge it by the clipboard and the log.
msg clipSetMsg(std::string s) {
  msg m;
  m.T = "clip.set";
  m.S = std::move(s);
  return m;
}

std::string repeat(std::string_view unit, size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (size_t i = 0; i < times; i++) s += unit;
  return s;
}

// The log capture is built from the host's log, so it must be declared after the host. Members are
// destroyed in reverse order, which also ends the capture before the host goes away.
class ClipboardTextTest : public ::testing::Test {
 protected:
  HeadlessClipboard& desk() { return th.platform.virtualClipboard(); }
  ClipboardService& clipboard() { return th.host.service<ClipboardService>(); }

  TestHost th;
  LogCapture log{th.log()};
};

TEST_F(ClipboardTextTest, clipGet_eachClipboardState_repliesTextOrReason) {
  // The euro sign takes 3 bytes, so 21,845 of them make 65,535 and the "x" brings the text to
  // exactly 65,536. The limit thus has to count UTF-8 bytes, not characters; one more byte must be
  // refused.
  const std::string exact = repeat("\xE2\x82\xAC", 21845) + "x";  // 65,536 bytes of UTF-8
  ASSERT_EQ(exact.size(), 65536u);
  struct Case {
    const char* name;
    std::function<void(HeadlessClipboard&)> prepare;
    json want;  // the reply without "t" and "id"
  } cases[] = {
      {"picture only", [](HeadlessClipboard& d) { d.putPicture(); }, {{"err", "empty"}}},
      {"nothing", [](HeadlessClipboard& d) { d.clear(); }, {{"err", "empty"}}},
      {"files only", [](HeadlessClipboard& d) { d.putFiles({"/x/a.txt"}); }, {{"err", "empty"}}},
      {"held by another program",
       [](HeadlessClipboard& d) {
         // The text goes in before the hold, so there is something to read and only the hold can
         // explain the "empty" reply.
         d.putText("secret");
         d.holdOpen(true);
       },
       {{"err", "empty"}}},
      {"70,000 ASCII", [](HeadlessClipboard& d) { d.putText(std::string(70000, 'a')); },
       {{"err", "toolarge"}}},
      {"65,537 bytes", [&](HeadlessClipboard& d) { d.putText(exact + "y"); },
       {{"err", "toolarge"}}},
      {"exactly 65,536 bytes", [&](HeadlessClipboard& d) { d.putText(exact); }, {{"s", exact}}},
      {"empty text", [](HeadlessClipboard& d) { d.putText(""); }, {{"s", ""}}},
      {"text ends at its first NUL", [](HeadlessClipboard& d) { d.putText(std::string("ab\0cd", 5)); },
       {{"s", "ab"}}},
      // The block is judged before the text is read: a short text in a huge block is too large.
      {"block over 4 MiB",
       [](HeadlessClipboard& d) { d.putText("x" + std::string(1, '\0') + std::string(2100000, 'y')); },
       {{"err", "toolarge"}}},
      {"non-ASCII", [](HeadlessClipboard& d) { d.putText("h\xC3\xA9llo \xF0\x9F\x98\x80"); },
       {{"s", "h\xC3\xA9llo \xF0\x9F\x98\x80"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The "held by another program" case leaves its hold on, so it is lifted here before the next
    // case prepares the clipboard.
    desk().holdOpen(false);
    k.prepare(desk());
    Phone p;
    // Cleared after the preparation, so the count below covers this one request.
    log.clear();
    clipboard().get(p.c, clipGetMsg("5"));
    // The reply must already be there when get returns. A failure ends the whole test here, which
    // keeps at(0) below from reading an empty list.
    ASSERT_EQ(p.lines->size(), 1u);
    json got = json::parse(p.lines->at(0));
    json want = k.want;
    want["t"] = "clip";
    // The raw id 5 has to come back as a number; the string "5" would not compare equal.
    want["id"] = 5;
    // Whole objects are compared: key order does not matter, but an extra field fails, such as an
    // "s" beside an "err".
    EXPECT_EQ(got, want);
    EXPECT_EQ(log.count("clipboard"), 1u);
    // Each outcome must leave the clipboard closed, refusals too. In the held case the other
    // program's hold is still on at this point, so isOpen must not count it.
    EXPECT_FALSE(desk().isOpen());
  }
  desk().holdOpen(false);
}

// An empty id is answered as 0; the others must return character for character.
TEST_F(ClipboardTextTest, clipGet_requestIds_echoedUnchanged) {
  desk().putText("t");
  struct Case {
    const char* raw;
    const char* echoed;
  } cases[] = {
      {"", R"("id":0)"},
      {"7", R"("id":7)"},
      {R"("7")", R"("id":"7")"},
      {"7.50", R"("id":7.50)"},
      {R"("abc")", R"("id":"abc")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.raw);
    Phone p;
    clipboard().get(p.c, clipGetMsg(k.raw));
    ASSERT_EQ(p.lines->size(), 1u);
    // Searched in the raw line, since parsing would turn 7.50 into 7.5 and hide a changed
    // spelling.
    EXPECT_NE(p.lines->at(0).find(k.echoed), std::string::npos) << p.lines->at(0);
  }
}

TEST_F(ClipboardTextTest, clipSet_eachText_setOnlyWhenAllowed) {
  const std::string exact = repeat("ab", 32768);
  struct Case {
    const char* name;
    std::string text;
    bool heldByOther, handOverFails;
    // No value means the clipboard holds no text at all, which differs from the empty string that
    // the "empty text" case stores.
    std::optional<std::string> want;  // the clipboard's text afterwards
  } cases[] = {
      {"plain", "hello", false, false, "hello"},
      {"empty text", "", false, false, ""},
      {"NUL inside", std::string("a\0b", 3), false, false, "old"},
      {"exactly 65,536 bytes", exact, false, false, exact},
      {"65,537 bytes", exact + "c", false, false, "old"},
      {"held by another program", "new", true, false, "old"},
      // Emptied first, then the hand-over fails: the clipboard stays empty.
      {"hand-over fails", "new", false, true, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The old text goes in before the faults are switched on, so a refused set shows as "old"
    // still being there.
    desk().putText("old");
    desk().holdOpen(k.heldByOther);
    desk().failHandOver(k.handOverFails);
    Phone p;
    log.clear();
    clipboard().set(clipSetMsg(k.text));
    // Both faults are lifted before the checks, so the next case can put its "old" text without
    // them.
    desk().holdOpen(false);
    desk().failHandOver(false);
    EXPECT_EQ(desk().currentText(), k.want);
    EXPECT_TRUE(p.lines->empty());
    // Stored or refused, each set leaves exactly one matching log entry.
    EXPECT_EQ(log.count("clipboard"), 1u);
    EXPECT_FALSE(desk().isOpen());
  }
}

TEST_F(ClipboardTextTest, setClipboardText_replacesPictureAndFiles) {
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto prepare : {+[](HeadlessClipboard& d) { d.putPicture(); },
                       +[](HeadlessClipboard& d) { d.putFiles({"/a", "/b"}); }}) {
    prepare(desk());
    EXPECT_TRUE(setClipboardText(desk(), "x"));
    EXPECT_FALSE(desk().hasPicture());
    EXPECT_TRUE(desk().currentFiles().empty());
    EXPECT_EQ(desk().currentText(), "x");
  }
}

TEST_F(ClipboardTextTest, setClipboardText_withNul_neverOpensTheClipboard) {
  int before = desk().opens();
  // The length is needed: built from the literal alone, the string would stop at the NUL and be
  // empty, which is a text that may be set.
  EXPECT_FALSE(setClipboardText(desk(), std::string("\0", 1)));
  EXPECT_EQ(desk().opens(), before);
}

// Through the real listener: the rows are in the extended table, behind version 2.
class ClipboardSessionTest : public ClipboardTextTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the helper only returns from the helper; this wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
  }
  std::unique_ptr<PhoneConn> connect() { return connectPhone(th); }
  PhoneIdentity phone;
};

TEST_F(ClipboardSessionTest, setThenGet_version2_roundTripsSealed) {
  auto c = connect();
  ASSERT_TRUE(c->openSession(phone, 2));
  ASSERT_TRUE(c->send({{"t", "clip.set"}, {"s", "from the phone"}}));
  // Sent without waiting for the set, so the test relies on one connection's messages being
  // handled in order.
  ASSERT_TRUE(c->send({{"t", "clip.get"}, {"id", "q1"}}));
  auto reply = c->receive(5s);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(c->lastReceiveSealed());
  // The first message received is already the clip reply, so the set sent nothing. The exact text
  // works because the JSON library writes object keys in alphabetical order.
  EXPECT_EQ(*reply, R"({"id":"q1","s":"from the phone","t":"clip"})");
  EXPECT_EQ(desk().currentText(), "from the phone");
}

}  // namespace
