// The pairing window's life on the virtual desktop: opened by a phone's "pair.begin",
// painted from the pairing code on a fake clock, closed by its Close button.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

const char* const kRetiredByWindow = "SV1: pairing code retired — window closed before a phone paired";
const char* const kNoLongerValid = "That code is no longer valid";
const char* const kTypeThis = "Type this code on the phone, once.";

// The retirement lines logged, whatever else the host logs meanwhile.
std::vector<std::string> retirements(const LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& l : log.lines())
    if (l.find("pairing code retired") != std::string::npos) out.push_back(l);
  return out;
}

// A host on a fake clock and a phone that has asked it to pair. The clock leaps minutes; a
// write caught between its start and its end would look stalled that long and be cut off.
HostOptions noStalls() {
  HostOptions o;
  // The longest total leap in these tests is 601 s, far below this limit.
  o.limits.writeStall = std::chrono::hours(24);
  return o;
}

// Members are destroyed in reverse order: the phone's connection goes before the host, and the
// host before the clock whose address it was given. A test calls startHost() first, then begin(),
// and only then the helpers that need a connection or a window.
struct Rig {
  FakeClock clock;
  TestHost th{0, &clock, noStalls()};
  LogCapture log{th.log()};
  PhoneIdentity phone;
  std::unique_ptr<PhoneConn> conn;
  std::optional<PairingStart> start;

  // Use under ASSERT_NO_FATAL_FAILURE.
  void startHost() {
    // A failed ASSERT returns only from this helper, not from the test that called it, hence the
    // wrapper at each call.
    ASSERT_TRUE(th.start());
    auto id = newPhoneIdentity("Test Phone");
    ASSERT_TRUE(id);
    phone = std::move(*id);
  }
  void begin() {
    // A second begin() reuses the connection, so the host sees the same phone asking again. The
    // newest exchange replaces the stored one, and confirmPairing must be given that one.
    if (!conn) conn = connectPhone(th);
    ASSERT_TRUE(conn);
    auto s = conn->beginPairing(phone);
    ASSERT_TRUE(s) << s.error().text;
    ASSERT_TRUE(s->accepted()) << s->line;
    start = std::move(*s);
  }
  // Waits until the host has read everything sent so far.
  void roundTrip() {
    ASSERT_TRUE(conn->send({{"t", "ping"}}));
    // The pong must be the very next line received; a reply left unread by an earlier step would
    // fail the comparison below.
    auto pong = conn->receive(5s);
    ASSERT_TRUE(pong);
    ASSERT_EQ(*pong, R"({"t":"pong"})");
  }
  std::shared_ptr<HeadlessWindow> window() { return th.pairingWindow(); }
  // The window repainted now.
  RecordingCanvas repaint() {
    auto w = window();
    // With no window an empty canvas is returned, so a text search finds nothing and the test
    // fails on its expectation instead of on a null pointer.
    if (!w) return RecordingCanvas(0, 0, 1);
    // Advancing the fake clock doesn't repaint by itself here; the tick makes the window draw the
    // present state before the paint is read.
    w->tick();
    return w->lastPaint();
  }
  // The Close button as last painted.
  UiRect closeButton() {
    RecordingCanvas c = repaint();
    const CanvasOp* op = c.findText("Close");
    return op ? op->rect : UiRect{};
  }
  void clickClose() {
    UiRect r = closeButton();
    // Clicks the centre of the button: at scale 1 the rectangle {290, 536, 470, 582} gives (380,
    // 559). The window must be open, as the pointer is not checked.
    window()->click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
};

TEST(PairingWindow, pairBegin_opensOneWindowWithTheLiveCode_secondRaisesIt) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.startHost());
  EXPECT_EQ(r.window(), nullptr);
  ASSERT_NO_FATAL_FAILURE(r.begin());
  auto w = r.window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->spec().title, "Pair a phone");
  EXPECT_EQ(w->clientSize(), std::make_pair(760, 620));
  std::string code = r.th.shownPairingCode();
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(code, r.th.host->pairing.live());
  EXPECT_EQ(w->raises(), 0);

  ASSERT_NO_FATAL_FAILURE(r.begin());
  w->tick();  // handled after the raise
  EXPECT_EQ(w->raises(), 1);
  EXPECT_EQ(r.th.platform.virtualWindows().openWindows("Pair a phone").size(), 1u);
  // opened() counts windows over the host's whole life, so together with the open list it shows
  // that the second request didn't close one window and open another.
  EXPECT_EQ(r.th.platform.virtualWindows().opened(), 1);
  EXPECT_EQ(r.th.pairingWindow(), w);
  EXPECT_EQ(r.th.shownPairingCode(), code);  // a live code is not replaced
}

TEST(PairingWindow, dpiChange_repaintsAtTheNewScale) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.startHost());
  ASSERT_NO_FATAL_FAILURE(r.begin());
  auto w = r.window();
  ASSERT_NE(w, nullptr);
  // Everything scales from the layout at 1.0: the client area 760 by 620 becomes 1140 by 930, and
  // the Close button {290, 536, 470, 582} becomes {435, 804, 705, 873}.
  w->setScale(1.5);
  EXPECT_EQ(w->clientSize(), std::make_pair(1140, 930));
  RecordingCanvas c = w->lastPaint();
  const CanvasOp* code = c.findText(r.th.host->pairing.live());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->fontPx, 93);
  EXPECT_EQ(code->rect, (UiRect{57, 192, 1083, 390}));
  EXPECT_EQ(r.closeButton(), (UiRect{435, 804, 705, 873}));
  // This is the button's top left corner at the new scale. At the old scale the point lies below
  // the button, whose bottom was 582, so the click closes the window only if hit testing was
  // scaled along with the painting.
  w->click(435, 804);
  EXPECT_FALSE(w->isOpen());
}

TEST(PairingWindow, countdown_followsTheClock_codeStaysThroughItsLastSecond) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.startHost());
  ASSERT_NO_FATAL_FAILURE(r.begin());
  const std::string code = r.th.shownPairingCode();
  ASSERT_FALSE(code.empty());
  // Each advance adds to the ones before it. The third step stands at 535 s, leaving 65 s, shown
  // as 1:05; the fourth at 541 s leaves 59 s. At 599.5 s the half second left rounds down to zero,
  // so the countdown reads "Expired" although the code is still shown and accepted.
  struct Step {
    std::chrono::nanoseconds advance;
    const char* countdown;  // nullptr: no code is shown any more
  } steps[] = {
      {0s, "Valid for 10:00"}, {1s, "Valid for 9:59"},  {534s, "Valid for 1:05"},
      {6s, "Valid for 0:59"},  {58500ms, "Expired"},    // 599.5 s: still live
      {500ms, "Expired"},      // exactly at expiry: still live
      {1ns, nullptr},
  };
  std::chrono::nanoseconds total{0};
  for (const Step& s : steps) {
    r.clock.advance(s.advance);
    total += s.advance;
    SCOPED_TRACE(std::to_string(total.count()) + " ns after the code was shown");
    RecordingCanvas c = r.repaint();
    if (s.countdown) {
      EXPECT_NE(c.findText(s.countdown), nullptr) << s.countdown;
      EXPECT_EQ(r.th.shownPairingCode(), code);
      EXPECT_EQ(c.findText(kNoLongerValid), nullptr);
    } else {
      // One nanosecond past 600 s the code goes, and the countdown line goes with it: the "no
      // longer valid" title takes over from "Expired".
      EXPECT_EQ(r.th.shownPairingCode(), "");
      EXPECT_NE(c.findText(kNoLongerValid), nullptr);
      EXPECT_EQ(c.findText("Expired"), nullptr);
    }
  }
}

// Each way a code can end has its own title. The line under it changes only when the phone
// cancelled or dropped out; after a pairing or an expiry the typing instruction stays.
TEST(PairingWindow, outcomes_afterPairingCancelDisconnectAndExpiry) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    const char* title;
    const char* statusLine;
  } cases[] = {
      {"paired",
       [](Rig& r) {
         auto end = r.conn->confirmPairing(r.phone, *r.start, r.th.shownPairingCode());
         ASSERT_TRUE(end && end->accepted());
       },
       "Paired with Test Phone", kTypeThis},
      {"cancelled on the phone",
       [](Rig& r) {
         ASSERT_TRUE(r.conn->cancelPairing());
         // The ping follows the cancel on the same connection, so its pong shows that the host has
         // dealt with the cancel before the window is repainted.
         ASSERT_NO_FATAL_FAILURE(r.roundTrip());
       },
       "Pairing was cancelled on phone", "Pairing did not finish."},
      {"phone disconnected",
       [](Rig& r) {
         r.conn->close();
         // A closed connection can't answer a ping, so the host's own log line tells when it has
         // noticed the disconnect.
         ASSERT_TRUE(r.log.waitFor("SV1: pairing code retired — phone disconnected mid-pairing"));
       },
       "The phone disconnected before pairing finished", "Pairing did not finish."},
      {"expired", [](Rig& r) { r.clock.advance(601s); }, kNoLongerValid, kTypeThis},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh host and phone for each case, so no outcome or clock position carries over.
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.startHost());
    ASSERT_NO_FATAL_FAILURE(r.begin());
    ASSERT_NE(r.th.shownPairingCode(), "");
    ASSERT_NO_FATAL_FAILURE(k.act(r));
    RecordingCanvas c = r.repaint();
    const CanvasOp* title = c.findText(k.title);
    ASSERT_NE(title, nullptr) << k.title;
    // The title starts at the height where the code was drawn: the code's top of 192 at scale 1.5
    // is 128 at scale 1.
    EXPECT_EQ(title->rect.top, 128);
    EXPECT_EQ(title->fontPx, 30);
    EXPECT_NE(c.findText(k.statusLine), nullptr) << k.statusLine;
    EXPECT_EQ(r.th.shownPairingCode(), "");
    EXPECT_TRUE(r.window()->isOpen());  // the outcome stays on screen
  }
}

TEST(PairingWindow, closeButton_closesAndRetires_nextPairBeginOpensANewWindowWithANewCode) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.startHost());
  ASSERT_NO_FATAL_FAILURE(r.begin());
  auto first = r.window();
  ASSERT_NE(first, nullptr);
  const std::string code = r.th.shownPairingCode();
  UiRect b = r.closeButton();
  EXPECT_EQ(b, (UiRect{290, 536, 470, 582}));

  // The left edge belongs to the button: x = 289 misses and x = 290 hits.
  first->click(b.left - 1, b.top);  // just outside
  EXPECT_TRUE(first->isOpen());
  EXPECT_EQ(r.th.host->pairing.live(), code);

  r.log.clear();
  first->click(b.left, b.top);  // the corner counts
  EXPECT_FALSE(first->isOpen());
  EXPECT_EQ(r.window(), nullptr);
  EXPECT_EQ(r.th.host->pairing.live(), "");
  // Exactly one retirement line: the click must not retire the code once for the button and again
  // for the closing window.
  EXPECT_EQ(retirements(r.log), std::vector<std::string>{kRetiredByWindow});

  ASSERT_NO_FATAL_FAILURE(r.begin());
  auto second = r.window();
  ASSERT_NE(second, nullptr);
  // The old window is still held by its shared pointer, so its address can't be reused and
  // differing pointers do mean a new window.
  EXPECT_NE(second, first);
  EXPECT_EQ(r.th.platform.virtualWindows().opened(), 2);
  std::string next = r.th.shownPairingCode();
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, code);
  EXPECT_EQ(next, r.th.host->pairing.live());
}

// Closing retires whatever code is stored, live or expired, even with a session open;
// with nothing stored it says nothing.
TEST(PairingWindow, closing_retiresAStoredCode_silentWithoutOne) {
  // The before step brings the host into a state, and retires tells whether closing the window
  // from there must log a retirement. Pairing and cancelling have already retired the code
  // themselves, so closing adds nothing.
  struct Case {
    const char* name;
    std::function<void(Rig&)> before;
    bool retires;
  } cases[] = {
      {"live code", [](Rig&) {}, true},
      {"expired, still stored", [](Rig& r) { r.clock.advance(601s); }, true},
      {"after pairing",
       [](Rig& r) {
         auto end = r.conn->confirmPairing(r.phone, *r.start, r.th.shownPairingCode());
         ASSERT_TRUE(end && end->accepted());
       },
       false},
      {"after a cancel",
       [](Rig& r) {
         ASSERT_TRUE(r.conn->cancelPairing());
         ASSERT_NO_FATAL_FAILURE(r.roundTrip());
       },
       false},
      {"new code while a phone session is open",
       [](Rig& r) {
         auto end = r.conn->confirmPairing(r.phone, *r.start, r.th.shownPairingCode());
         ASSERT_TRUE(end && end->accepted());
         ASSERT_TRUE(r.conn->openSession(r.phone));
         // The phone may learn of the session before the host has finished recording it, so wait
         // for the host's line before asking for the window.
         ASSERT_TRUE(r.log.waitFor("SV1: session open with Test Phone"));
         // The pairing used up the first code, so this call stores a fresh one while the session
         // goes on. That code is what the close must retire.
         r.th.host->showPairingWindow();  // the tray asks for another code
         RecordingCanvas c = r.repaint();
         const CanvasOp* line = c.findText("Connected successfully \u2014 Test Phone");
         ASSERT_NE(line, nullptr);
         EXPECT_EQ(line->color, rgb(0x34, 0xC7, 0x59));
         ASSERT_NE(r.th.shownPairingCode(), "");
       },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.startHost());
    ASSERT_NO_FATAL_FAILURE(r.begin());
    ASSERT_NO_FATAL_FAILURE(k.before(r));
    auto w = r.window();
    ASSERT_NE(w, nullptr);
    // Cleared only after the before step, whose own retirement, such as the one for a successful
    // pairing, would otherwise be counted.
    r.log.clear();
    w->close();  // the title bar's close box
    EXPECT_FALSE(w->isOpen());
    EXPECT_EQ(retirements(r.log), k.retires ? std::vector<std::string>{kRetiredByWindow} : std::vector<std::string>{});
    EXPECT_EQ(r.th.host->pairing.live(), "");
  }
}

// A "pair.conf" proves the code shown at "pair.begin"; once that code is gone or
// replaced, nothing is paired.
TEST(PairingWindow, pairConfAfterTheCodeChanged_refusedNocode_nothingStored) {
  // The between step runs after the host accepted "pair.begin" and before the phone sends its
  // proof. The host's reply must then have type t and reason why.
  struct Case {
    const char* name;
    std::function<void(Rig&)> between;
    const char* t;
    const char* why;
  } cases[] = {
      {"still live", [](Rig&) {}, "pair.ok", ""},
      {"exactly at expiry", [](Rig& r) { r.clock.advance(600s); }, "pair.ok", ""},
      {"window closed", [](Rig& r) { r.clickClose(); }, "pair.no", "nocode"},
      {"expired", [](Rig& r) { r.clock.advance(600s + 1ns); }, "pair.no", "nocode"},
      {"replaced", [](Rig& r) { ASSERT_NE(r.th.host->pairing.show(), ""); }, "pair.no", "nocode"},
      {"window closed, then a new one",
       [](Rig& r) {
         r.clickClose();
         r.th.host->showPairingWindow();
         ASSERT_NE(r.th.shownPairingCode(), "");
       },
       "pair.no", "nocode"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.startHost());
    ASSERT_NO_FATAL_FAILURE(r.begin());
    // Taken before the between step, so the phone proves the code it was first shown even when
    // another has replaced it. A replaced code is refused as "nocode", not as a wrong guess, which
    // would be "mac".
    const std::string code = r.th.shownPairingCode();
    ASSERT_FALSE(code.empty());
    ASSERT_NO_FATAL_FAILURE(k.between(r));
    auto end = r.conn->confirmPairing(r.phone, *r.start, code);
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_EQ(end->t, k.t) << end->line;
    EXPECT_EQ(end->why, k.why) << end->line;
    bool ok = std::string(k.t) == "pair.ok";
    // A refusal must leave no trace on either side: no phone in the host's list, no pairing in the
    // phone's identity, and no name held by the pairing code.
    EXPECT_EQ(r.th.host->identity->list().size(), ok ? 1u : 0u);
    EXPECT_EQ(r.phone.paired(), ok);
    EXPECT_EQ(r.th.host->pairing.paired(), ok ? "Test Phone" : "");
  }
}

TEST(PairingWindow, codeNeverReachesTheLog) {
  Rig r;
  // Opened before the host starts, so that the startup and pairing lines reach the log file read
  // below.
  r.th.host->log.open(r.th.platform);
  ASSERT_NO_FATAL_FAILURE(r.startHost());
  ASSERT_NO_FATAL_FAILURE(r.begin());
  const std::string code = r.th.shownPairingCode();
  ASSERT_EQ(code.size(), 14u);
  // The code without its dashes, for a log line that might hold it in that form: ABCD-EFGH-JKMN
  // becomes ABCDEFGHJKMN.
  std::string compact = code.substr(0, 4) + code.substr(5, 4) + code.substr(10, 4);
  // A wrong try, then the right one: every pairing line is logged.
  {
    // The wrong try comes over a second connection, so the exchange begun on the first stays
    // usable. It costs one of the three failures allowed, and the code remains live for the right
    // try.
    auto other = connectPhone(r.th);
    ASSERT_TRUE(other);
    auto s = other->beginPairing(r.phone);
    ASSERT_TRUE(s && s->accepted());
    auto end = other->confirmPairing(r.phone, *s, "0000-0000-0000");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->why, "mac");
  }
  auto end = r.conn->confirmPairing(r.phone, *r.start, code);
  ASSERT_TRUE(end && end->accepted());
  ASSERT_TRUE(r.log.waitFor("SV1: pairing code retired — paired with Test Phone"));

  std::ifstream f(r.th.platform.folders().roamingConfig() + "/SolvarayHost/host.log", std::ios::binary);
  ASSERT_TRUE(f.is_open());
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // These two lines must be present first; otherwise an empty file would pass the searches for the
  // code.
  EXPECT_NE(text.find("SV1: pairing code shown, valid for 10 minutes"), std::string::npos);
  EXPECT_NE(text.find("SV1: pairing attempt failed (1/3)"), std::string::npos);
  EXPECT_EQ(text.find(code), std::string::npos);
  EXPECT_EQ(text.find(compact), std::string::npos);
  // The captured lines are searched as well as the file, each for both forms of the code.
  for (const std::string& l : r.log.lines()) {
    EXPECT_EQ(l.find(code), std::string::npos) << l;
    EXPECT_EQ(l.find(compact), std::string::npos) << l;
  }
}

}  // namespace
