// The overlay service: its queue before the surface exists, coalescing, the reset when a
// phone leaves, and the phones' messages over real sessions on the virtual desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "overlay/overlay.h"
#include "platform/headless/headless_input.h"
#include "platform/headless/headless_overlay.h"
#include "tests/support/eventually.h"
#include "tests/support/kept_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

// The picture a renderer draws whole after these commands, as the screen should show it.
std::vector<uint8_t> wholePicture(OverlayDisplay& glyphs, int32_t w, int32_t h, const std::vector<ovlCmd>& cmds) {
  renderer r(w, h, glyphs);
  for (const ovlCmd& c : cmds) r.apply(c);
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4, 0);
  r.rasterize(pix, {0, 0, w, h});
  return pix;
}

ovlCmd moveCmd(double x, double y) {
  ovlCmd c;
  c.kind = ovlCmdKind::cmdMove;
  c.x = x;
  c.y = y;
  return c;
}

struct Rig {
  Rig() { metrics.setPrimaryScreen(320, 200); }
  SystemClock clock;
  HeadlessInput metrics;
  HeadlessOverlay display{metrics};
};

TEST(OverlayQueue, commandsBeforeTheSurface_first256Applied_restLost) {
  Rig rig;
  Overlay ovl(rig.display, rig.clock);
  std::vector<ovlCmd> kept;
  ovl.SetMode({.mode = "pointer", .rf = 0.2});
  ovlCmd m;
  m.kind = ovlCmdKind::cmdMode;
  m.mode = "pointer";
  m.rf = 0.2;
  kept.push_back(m);
  for (int i = 1; i < 300; ++i) {
    ovl.Move(i / 300.0, 0.5);
    if (i < 256) kept.push_back(moveCmd(i / 300.0, 0.5));
  }
  EXPECT_EQ(ovl.queued(), 256u);
  ovl.start();
  ASSERT_TRUE(rig.display.waitForUpdates(1));
  HeadlessOverlayView v = rig.display.view();
  EXPECT_TRUE(v.visible);
  EXPECT_EQ(v.presents, 1u) << "one drain, one present";
  EXPECT_EQ(v.picture, wholePicture(rig.display, 320, 200, kept)) << "the pointer where the 256th command put it";
  EXPECT_EQ(ovl.queued(), 0u);

  // Accepted again once drained.
  ovl.Move(0.9, 0.9);
  ASSERT_TRUE(rig.display.waitForUpdates(2));
  kept.push_back(moveCmd(0.9, 0.9));
  EXPECT_EQ(rig.display.view().picture, wholePicture(rig.display, 320, 200, kept));
}

TEST(OverlayQueue, burstBetweenWakeUps_drawnOnceAtTheLastPosition) {
  Rig rig;
  // The overlay thread is held inside its first present while the burst arrives.
  std::mutex mu;
  std::condition_variable cv;
  bool inPresent = false, release = false;
  rig.display.onPresent([&] {
    std::unique_lock<std::mutex> lk(mu);
    if (release) return;
    inPresent = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  Overlay ovl(rig.display, rig.clock);
  ovl.start();
  ovl.SetMode({.mode = "spotlight", .rf = 0.1, .dim = 50});
  {
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return inPresent; }));
  }
  for (int i = 0; i < 100; ++i) ovl.Move(i / 100.0, 0.3);
  {
    std::lock_guard<std::mutex> lk(mu);
    release = true;
  }
  cv.notify_all();
  // A marker after the burst: its present is the third, so the burst made exactly one.
  ASSERT_TRUE(rig.display.waitForUpdates(2));
  ovl.SetTimer(true, 7, false);
  ASSERT_TRUE(rig.display.waitForUpdates(3));
  EXPECT_EQ(rig.display.view().presents, 3u);
  ovlCmd mode;
  mode.kind = ovlCmdKind::cmdMode;
  mode.mode = "spotlight";
  mode.rf = 0.1;
  mode.dim = 50;
  ovlCmd t;
  t.kind = ovlCmdKind::cmdTimer;
  t.timerOn = true;
  t.timerSecs = 7;
  EXPECT_EQ(rig.display.view().picture, wholePicture(rig.display, 320, 200, {mode, moveCmd(0.99, 0.3), t}));
}

TEST(OverlayQueue, noSurface_commandsAcceptedAndIgnored) {
  Rig rig;
  rig.display.failOpen(true);
  Overlay ovl(rig.display, rig.clock);
  ovl.start();
  for (int i = 0; i < 300; ++i) ovl.Move(0.5, 0.5);
  ovl.stop();
  EXPECT_EQ(ovl.queued(), 256u) << "queued until full, the rest dropped";
  EXPECT_FALSE(rig.display.view().made);
}

// The routes as a dispatcher would hold them.
struct FakeRoutes final : Routes {
  void route(std::string_view type, Tier tier, Handler h) override {
    tiers[std::string(type)] = tier;
    handlers[std::string(type)] = std::move(h);
  }
  void onClose(CloseStep step, CloseHook hook) override { closes[step] = std::move(hook); }
  void onSessionOpen(OpenHook) override {}
  std::map<std::string, Tier> tiers;
  std::map<std::string, Handler> handlers;
  std::map<CloseStep, CloseHook> closes;
};

TEST(OverlayRoutes, extendedTypes_resetOnClose) {
  Rig rig;
  Overlay ovl(rig.display, rig.clock);
  FakeRoutes r;
  ovl.registerRoutes(r);
  for (const char* t : {"ovl.mode", "ovl.move", "ovl.ink", "ovl.timer", "ovl.clear"})
    EXPECT_EQ(r.tiers.count(t) ? r.tiers[t] : Tier::basic, Tier::extended) << t;
  EXPECT_EQ(r.tiers.count("ovl.cursor"), 0u) << "the real cursor is not the overlay's";
  ASSERT_EQ(r.closes.count(kOverlayResetStep), 1u);
  EXPECT_EQ(kOverlayResetStep.phase, ClosePhase::shared) << "runs only for a phone that had a session";

  KeptConnection phone;
  Conn& conn = phone.c;
  msg m;
  m.M = "pointer";
  m.Rf = 0.25;  // "rf" and "dim" reach the renderer each as itself
  m.Dim = 40;
  r.handlers["ovl.mode"](conn, m);
  m.X = 0.25;
  m.Y = 0.75;
  r.handlers["ovl.move"](conn, m);
  ovl.start();
  ASSERT_TRUE(rig.display.waitForUpdates(1));
  ovlCmd mode;
  mode.kind = ovlCmdKind::cmdMode;
  mode.mode = "pointer";
  mode.rf = 0.25;
  mode.dim = 40;
  EXPECT_EQ(rig.display.view().picture, wholePicture(rig.display, 320, 200, {mode, moveCmd(0.25, 0.75)}));

  // "off" is a reset, exactly like the close hook.
  msg off;
  off.M = "off";
  r.handlers["ovl.mode"](conn, off);
  ASSERT_TRUE(rig.display.waitForUpdates(2));
  EXPECT_FALSE(rig.display.view().visible);
  r.handlers["ovl.mode"](conn, m);
  ASSERT_TRUE(rig.display.waitForUpdates(3));
  EXPECT_TRUE(rig.display.view().visible);
  r.closes[kOverlayResetStep](conn);
  ASSERT_TRUE(rig.display.waitForUpdates(4));
  EXPECT_FALSE(rig.display.view().visible);
}

// Over real sessions: the shared overlay, and who may reset it by leaving.
class OverlaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    a = connectPhone(th);
    ASSERT_TRUE(a->openSession(phone, 2));
  }
  HeadlessOverlay& screen() { return th.platform.virtualOverlay(); }
  // Sends, then waits for the overlay to present or hide once more.
  void sendAndWait(PhoneConn& c, const OutMap& m) {
    uint64_t before = screen().updates();
    ASSERT_TRUE(c.send(m));
    ASSERT_TRUE(screen().waitForUpdates(before + 1)) << "no present or hide";
  }

  TestHost th;
  LogCapture log{th.log()};
  PhoneIdentity phone;
  std::unique_ptr<PhoneConn> a;
};

TEST_F(OverlaySession, strangerLeaving_changesNothing_sessionLeaving_hides) {
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.mode"}, {"m", "pointer"}, {"rf", 0.12}, {"dim", 0}}));
  EXPECT_TRUE(screen().view().visible);

  // A phone that never opens a session connects, says hello, tries a mode and leaves.
  {
    auto stranger = connectPhone(th);
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(stranger->send({{"t", "hello"}, {"v", 2}, {"name", "Stranger"}}));
    ASSERT_TRUE(stranger->send({{"t", "ovl.mode"}, {"m", "off"}}));
    ASSERT_TRUE(stranger->send({{"t", "ping"}}));
    EXPECT_TRUE(stranger->receive(5s));  // "hi"
    EXPECT_EQ(stranger->receive(5s), R"({"t":"pong"})");
    stranger->close();
  }
  // The pairing connection's and the stranger's.
  ASSERT_TRUE(log.waitFor("Phone disconnected.", 2));
  // The next command is drawn on a still-visible pointer overlay: no reset came first.
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.move"}, {"x", 0.25}, {"y", 0.5}}));
  HeadlessOverlayView v = screen().view();
  EXPECT_TRUE(v.visible);
  EXPECT_EQ(v.hides, 0u);

  // A second phone with a session leaving resets the overlay the first is using.
  auto b = connectPhone(th);
  ASSERT_TRUE(b->openSession(phone, 2));
  uint64_t before = screen().updates();
  b->close();
  ASSERT_TRUE(screen().waitForUpdates(before + 1));
  EXPECT_FALSE(screen().view().visible);
  EXPECT_EQ(screen().view().hides, 1u) << "hidden once: by the second phone, never by the stranger";
}

TEST_F(OverlaySession, everyMessage_drawsWhatTheRendererDraws) {
  ASSERT_NO_FATAL_FAILURE(
      sendAndWait(*a, {{"t", "ovl.mode"}, {"m", "annotate"}, {"rf", 0.12}, {"dim", 0}, {"col", "FF0000"}}));
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.ink"}, {"x", 0.1}, {"y", 0.1}, {"p", "down"}}));
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.ink"}, {"x", 0.3}, {"y", 0.2}, {"p", "move"}}));
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.timer"}, {"on", true}, {"secs", -65}, {"warn", false}}));
  std::vector<ovlCmd> cmds(4);
  cmds[0].kind = ovlCmdKind::cmdMode;
  cmds[0].mode = "annotate";
  cmds[0].rf = 0.12;
  cmds[0].col = "FF0000";
  cmds[1].kind = cmds[2].kind = ovlCmdKind::cmdInk;
  cmds[1].x = cmds[1].y = 0.1;
  cmds[1].ink = "down";
  cmds[2].x = 0.3;
  cmds[2].y = 0.2;
  cmds[2].ink = "move";
  cmds[3].kind = ovlCmdKind::cmdTimer;
  cmds[3].timerOn = true;
  cmds[3].timerSecs = -65;
  EXPECT_EQ(screen().view().picture, wholePicture(screen(), 1920, 1080, cmds));

  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.clear"}}));
  ovlCmd clear;
  clear.kind = ovlCmdKind::cmdClear;
  cmds.push_back(clear);
  EXPECT_EQ(screen().view().picture, wholePicture(screen(), 1920, 1080, cmds));
}

TEST_F(OverlaySession, modeOff_erasesTheInk) {
  const OutMap annotate{{"t", "ovl.mode"}, {"m", "annotate"}, {"rf", 0.12}, {"dim", 0}, {"col", "FF0000"}};
  ovlCmd mode;
  mode.kind = ovlCmdKind::cmdMode;
  mode.mode = "annotate";
  mode.rf = 0.12;
  mode.col = "FF0000";
  const std::vector<uint8_t> blank = wholePicture(screen(), 1920, 1080, {mode});
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, annotate));
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.ink"}, {"x", 0.1}, {"y", 0.1}, {"p", "down"}}));
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.ink"}, {"x", 0.4}, {"y", 0.3}, {"p", "move"}}));
  ASSERT_NE(screen().view().picture, blank) << "the stroke was not drawn";

  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, {{"t", "ovl.mode"}, {"m", "off"}}));
  EXPECT_FALSE(screen().view().visible);
  // Back in the same mode, the page is blank again.
  ASSERT_NO_FATAL_FAILURE(sendAndWait(*a, annotate));
  EXPECT_TRUE(screen().view().visible);
  EXPECT_EQ(screen().view().picture, blank) << "the ink outlived \"off\"";
}

}  // namespace

namespace {

// A phone that floods commands and then leaves: its reset must still land, or the
// spotlight (or a black screen) stays over the presenter's PC.
TEST(OverlayQueue, resetAfterAFloodThatFilledTheQueue_landsAheadOfTheFlood) {
  Rig rig;
  Overlay ovl(rig.display, rig.clock);
  ovl.SetMode({.mode = "black"});
  for (int i = 0; i < 300; ++i) ovl.Move(i / 300.0, 0.5);
  ASSERT_EQ(ovl.queued(), Overlay::kQueueCapacity);
  ovl.Reset();
  ovl.start();
  ASSERT_TRUE(rig.display.waitForUpdates(1));
  EXPECT_FALSE(rig.display.view().visible) << "the reset was lost behind the flood";

  // What comes after a reset is drawn after it.
  ovl.Reset();
  ovl.SetMode({.mode = "pointer", .rf = 0.2});
  // The reset may be drawn on its own first; the pointer must come after it, not under it.
  EXPECT_TRUE(eventually([&] { return rig.display.view().visible; }));
}

TEST(OverlayQueue, commandsQueuedBeforeAReset_endAsIfTheResetCameLast) {
  ovlCmd mode;
  mode.kind = ovlCmdKind::cmdMode;
  mode.mode = "spotlight";
  mode.rf = 0.2;
  mode.dim = 60;
  ovlCmd timer;
  timer.kind = ovlCmdKind::cmdTimer;
  timer.timerOn = true;
  timer.timerSecs = 65;
  ovlCmd reset;
  reset.kind = ovlCmdKind::cmdReset;
  Rig rig;
  Overlay ovl(rig.display, rig.clock);
  ovl.SetMode({.mode = "spotlight", .rf = 0.2, .dim = 60});
  ovl.Move(0.3, 0.6);
  ovl.SetTimer(true, 65, false);
  ovl.Reset();
  ovl.SetMode({.mode = "spotlight", .rf = 0.2, .dim = 60});
  ovl.start();
  ASSERT_TRUE(rig.display.waitForUpdates(1));
  EXPECT_EQ(rig.display.view().picture,
            wholePicture(rig.display, 320, 200, {mode, moveCmd(0.3, 0.6), timer, reset, mode}));
}

// Without a surface nothing drains the queue for the host's life: what it holds is bounded
// by bytes too, not only by count.
TEST(OverlayQueue, noSurface_bigCommands_boundedByBytes) {
  Rig rig;
  rig.display.failOpen(true);
  Overlay ovl(rig.display, rig.clock);
  ovl.start();
  const std::string line(64 << 10, 'p');
  for (int i = 0; i < 300; ++i) ovl.Ink(0.5, 0.5, line);
  ovl.stop();
  EXPECT_GT(ovl.queued(), 0u);
  EXPECT_LE(ovl.queued() * line.size(), Overlay::kQueueBytes);
}

}  // namespace
