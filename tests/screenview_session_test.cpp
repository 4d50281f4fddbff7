// The screen view over a real session with the virtual desktop's synthetic screen: the
// capturer's scaling and cursor, then what a subscribed phone receives, how steering
// shows, failures, replacement and clean-up, and a phone that stops reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Rgb = HeadlessScreen::Rgb;

// A capturer with a frame to grab into.
struct Grabber {
  Grabber(HeadlessScreen& screen, int32_t w, int32_t h) : cap(screen.newCapturer(w, h)) {
    if (cap) frame.resize(cap->frameBytes());
  }
  bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch) { return cap->grab(x, y, cw, ch, frame); }
  Rgb at(int32_t x, int32_t y) const {
    const uint8_t* px = frame.data() + (static_cast<size_t>(y) * cap->width() + x) * 4;
    EXPECT_EQ(px[3], 255);
    return {px[0], px[1], px[2]};
  }

  std::unique_ptr<ScreenCapturer> cap;
  std::vector<uint8_t> frame;
};

TEST(TvCapture, grab_scalesTheRectangleAndDrawsTheCursorAtScale) {
  HeadlessInput input;
  HeadlessScreen screen(input);
  input.placeCursor(1000, 1000);  // off the rectangles below
  Grabber g(screen, 100, 50);
  ASSERT_TRUE(g.cap);
  EXPECT_FALSE(g.grab(0, 0, 0, 10));
  EXPECT_FALSE(g.cap->grab(300, 200, 200, 100, std::span<uint8_t>(g.frame).first(g.frame.size() - 4)));
  ASSERT_TRUE(g.grab(300, 200, 200, 100));
  // Each frame pixel shows the screen pixel nearest its centre.
  for (auto [ox, oy] : {std::pair{0, 0}, {99, 49}, {37, 12}})
    EXPECT_EQ(g.at(ox, oy), HeadlessScreen::defaultPicture(300 + 2 * ox + 1, 200 + 2 * oy + 1));

  struct Case {
    const char* what;
    int32_t w, cw;
    int32_t wantSide;
  } cases[] = {
      {"magnification 4: 128 pixels", 360, 90, 128},
      {"one to one: 32", 360, 360, 32},
      {"magnification 0.2: 10, not 6", 360, 1800, 10},
  };
  input.placeCursor(0, 0);
  for (const Case& k : cases) {
    Grabber c(screen, k.w, k.w / 2);
    ASSERT_TRUE(c.grab(0, 0, k.cw, k.cw / 2)) << k.what;
    int32_t side = 0;
    while (side < k.w && c.at(side, 0) == HeadlessScreen::kCursorColour) side++;
    EXPECT_EQ(side, k.wantSide) << k.what;
  }
  screen.setCursorShown(false);
  Grabber c(screen, 64, 64);
  ASSERT_TRUE(c.grab(0, 0, 64, 64));
  EXPECT_EQ(c.at(0, 0), HeadlessScreen::defaultPicture(0, 0));
}

// Every pixel of a grab against the plain rule: the screen pixel nearest the frame pixel's
// centre, black off the screen. Each capturer takes all rectangles in turn, round after
// round, so nothing it kept from the grab before may show through.
TEST(TvCapture, grab_everyPixelIsTheNearestScreenPixel_upAndDown_onAndOffTheScreen) {
  HeadlessInput input;
  HeadlessScreen screen(input);
  screen.setCursorShown(false);
  struct Rect {
    const char* what;
    int32_t x, y, cw, ch;
  } rects[] = {
      {"the whole screen", 0, 0, 1920, 1080},
      {"the same once more", 0, 0, 1920, 1080},
      {"the same a third time", 0, 0, 1920, 1080},
      {"inside, scaled by two", 300, 200, 200, 100},
      {"the same width further right", 700, 200, 200, 100},
      {"a few pixels, enlarged", 1000, 500, 13, 29},
      {"over the top-left corner", -50, -30, 400, 300},
      {"over the bottom-right corner", 1200, 650, 1333, 497},
      {"wholly left of the screen", -500, 0, 100, 100},
      {"wholly below the screen", 0, 1100, 50, 50},
      {"past every edge", -5, -7, 3000, 2000},
      {"the whole screen again", 0, 0, 1920, 1080},
      {"the whole screen, twice running", 0, 0, 1920, 1080},
  };
  struct Size {
    int32_t w, h;
  } sizes[] = {{100, 50}, {37, 61}, {640, 7}, {1, 1}};
  std::vector<std::unique_ptr<Grabber>> grabbers;
  for (Size sz : sizes) {
    grabbers.push_back(std::make_unique<Grabber>(screen, sz.w, sz.h));
    ASSERT_TRUE(grabbers.back()->cap);
  }
  // The screen, then its picture, changes between the last grab of one round and the
  // same grab starting the next.
  const HeadlessScreen::Picture painted = [](int32_t x, int32_t y) {
    return Rgb{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y)};
  };
  struct Round {
    Screen::Size scr;
    bool paint;
  } rounds[] = {{{1920, 1080}, false}, {{1280, 720}, false}, {{1280, 720}, true}};
  for (const Round& round : rounds) {
    const Screen::Size scr = round.scr;
    input.setPrimaryScreen(scr.w, scr.h);
    if (round.paint) screen.setPicture(painted);
    for (size_t i = 0; i < std::size(sizes); i++) {
      Size sz = sizes[i];
      Grabber& g = *grabbers[i];
      for (const Rect& r : rects) {
        ASSERT_TRUE(g.grab(r.x, r.y, r.cw, r.ch)) << r.what;
        int wrong = 0;
        for (int32_t oy = 0; oy < sz.h; oy++)
          for (int32_t ox = 0; ox < sz.w; ox++) {
            int32_t sx = r.x + static_cast<int32_t>((int64_t{ox} * 2 + 1) * r.cw / (int64_t{sz.w} * 2));
            int32_t sy = r.y + static_cast<int32_t>((int64_t{oy} * 2 + 1) * r.ch / (int64_t{sz.h} * 2));
            bool on = sx >= 0 && sx < scr.w && sy >= 0 && sy < scr.h;
            Rgb want = on ? screen.pixel(sx, sy) : Rgb{};
            if (g.at(ox, oy) != want && wrong++ == 0)
              ADD_FAILURE() << r.what << " into " << sz.w << "x" << sz.h << " on " << scr.w << "x" << scr.h
                            << ": first wrong pixel at " << ox << "," << oy;
          }
        EXPECT_EQ(wrong, 0) << r.what << " into " << sz.w << "x" << sz.h << " on " << scr.w << "x" << scr.h;
      }
    }
  }
}

TEST(TvCapture, monitors_oneByDefault_severalWhenSet_eachShowsItsOwnPixels_blackBetween) {
  HeadlessInput input;
  HeadlessScreen screen(input);
  screen.setCursorShown(false);
  input.setPrimaryScreen(1280, 720);
  EXPECT_EQ(screen.monitors(), (std::vector<Monitor>{{0, 0, 1280, 720, true}}));

  // A second monitor left of the primary and lower down, leaving a gap above it.
  screen.setMonitors({{0, 0, 1280, 720, true}, {-800, 200, 800, 600, false}});
  EXPECT_EQ(screen.monitors(), (std::vector<Monitor>{{0, 0, 1280, 720, true}, {-800, 200, 800, 600, false}}));
  EXPECT_EQ(screen.primarySize(), (Screen::Size{1280, 720}));
  EXPECT_EQ(input.systemMetric(kMetricDesktopLeft), -800);
  EXPECT_EQ(input.systemMetric(kMetricDesktopWidth), 2080);
  EXPECT_EQ(input.systemMetric(kMetricDesktopHeight), 800);
  struct Case {
    const char* what;
    int32_t x, y;
    bool black;
  } cases[] = {
      {"the primary's corner", 0, 0, false},
      {"the second monitor's corner", -800, 200, false},
      {"inside the second monitor", -10, 799, false},
      {"the gap above the second monitor", -400, 100, true},
      {"below the primary", 100, 750, true},
  };
  Grabber g(screen, 1, 1);
  for (const Case& k : cases) {
    ASSERT_TRUE(g.grab(k.x, k.y, 1, 1)) << k.what;
    EXPECT_EQ(g.at(0, 0), k.black ? Rgb{} : HeadlessScreen::defaultPicture(k.x, k.y)) << k.what;
  }

  // No monitor marked primary: the first is; empty ones are left out; an empty list returns
  // to the one screen.
  screen.setMonitors({{0, 0, 640, 480, false}, {640, 0, 0, 480, false}, {640, 0, 320, 240, false}});
  EXPECT_EQ(screen.monitors(), (std::vector<Monitor>{{0, 0, 640, 480, true}, {640, 0, 320, 240, false}}));
  EXPECT_EQ(screen.primarySize(), (Screen::Size{640, 480}));
  screen.setMonitors({});
  EXPECT_EQ(screen.monitors(), (std::vector<Monitor>{{0, 0, 640, 480, true}}));
}

class TvSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    c = connectPhone(th);
    ASSERT_TRUE(c->openSession(phone, 2));
    desk().placeCursor(960, 540);
  }

  HeadlessInput& desk() { return th.platform.virtualInput(); }
  HeadlessScreen& screen() { return th.platform.virtualScreen(); }

  // The next message of that type; others are passed over.
  std::optional<json> next(const std::string& type, std::chrono::milliseconds within = 5s) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      auto line = c->receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      json j = json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("t", "") == type) return j;
    }
    return std::nullopt;
  }

  // The next state that satisfies the test.
  template <class Pred>
  std::optional<json> nextState(Pred pred) {
    for (int i = 0; i < 100; i++) {
      auto s = next("tv.state");
      if (!s) return std::nullopt;
      if (pred(*s)) return s;
    }
    return std::nullopt;
  }

  TestHost th;
  LogCapture log{th.log()};
  PhoneIdentity phone;
  std::unique_ptr<PhoneConn> c;
};

TEST_F(TvSession, subscribe_sizesClamped_firstStateThenFramesOfTheSubscribedSize) {
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 10}, {"h", 5000}}));
  ASSERT_TRUE(log.waitFor("tv on: 64x1600 zoom 5.6 follow auto"));
  auto st = next("tv.state");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["f"], "auto");
  EXPECT_EQ((*st)["fr"], "cursor");
  EXPECT_EQ((*st)["nat"], false);
  EXPECT_EQ((*st)["sq"], 1);
  // The lens is as tall as the screen and keeps the frame's aspect: 43 × 1080.
  EXPECT_NEAR((*st)["z"].get<double>(), 360.0 / 43, 1e-9);
  EXPECT_NEAR((*st)["m"].get<double>(), 64.0 / 43, 1e-9);
  auto f = next("tv.frame");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["w"], 64);
  EXPECT_EQ((*f)["h"], 1600);
  EXPECT_EQ((*f)["sq"], 1);
  auto jpeg = base64Decode((*f)["d"].get<std::string>());
  ASSERT_TRUE(jpeg);
  ASSERT_GT(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ(jpeg->back(), 0xD9);
}

TEST_F(TvSession, steering_zoomFollowPanPoint_showInTheStates) {
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 360}, {"h", 360}}));
  ASSERT_TRUE(log.waitFor("tv on: 360x360 zoom 1.0 follow auto"));
  auto st = next("tv.state");
  ASSERT_TRUE(st);
  EXPECT_DOUBLE_EQ((*st)["cx"].get<double>(), 0.5);

  ASSERT_TRUE(c->send({{"t", "tv.zoom"}, {"z", 100.0}}));
  EXPECT_TRUE(nextState([](const json& s) { return s["z"].get<double>() == 8.0; }));
  ASSERT_TRUE(c->send({{"t", "tv.zoom"}, {"z", 0.0}}));
  EXPECT_TRUE(nextState([](const json& s) { return s["z"].get<double>() == 1.0; }));

  // A tick that framed its lens before a change may latch it after, under the new mode's
  // name: the states looked for are the ones whose lens is the new mode's.
  ASSERT_TRUE(c->send({{"t", "tv.follow"}, {"f", "full"}}));
  EXPECT_TRUE(nextState([](const json& s) { return s["fr"] == "full" && s["z"].get<double>() == 360.0 / 1920; }));

  // With the cursor in a corner the lens touches the corner: the cursor is not centred.
  ASSERT_TRUE(c->send({{"t", "tv.follow"}, {"f", "caret"}}));
  desk().placeCursor(10, 10);
  auto corner = nextState([](const json& s) {
    return s["fr"] == "cursor" && s["z"].get<double>() == 1.0 && s.contains("cx") && s["cx"] < 0.1;
  });
  ASSERT_TRUE(corner);
  EXPECT_EQ((*corner)["f"], "caret");
  EXPECT_DOUBLE_EQ((*corner)["cx"].get<double>(), 10.0 / 360);

  // A point moves the cursor into the lens shown and pins the view there.
  int64_t sq = (*corner)["sq"];
  ASSERT_TRUE(c->send({{"t", "tv.point"}, {"x", 0.5}, {"y", 0.25}, {"sq", sq}}));
  auto pinned = nextState([](const json& s) { return s["f"] == "manual"; });
  ASSERT_TRUE(pinned);
  EXPECT_EQ((*pinned)["fr"], "manual");
  EXPECT_EQ(desk().cursor(), (Input::Point{180, 90}));

  ASSERT_TRUE(c->send({{"t", "tv.follow"}, {"f", "off"}}));
  EXPECT_TRUE(nextState([](const json& s) { return s["f"] == "off" && s["fr"] == "off"; }));
}

// The screen is 1920 x 1080 and the lens at zoom 1 is 360 x 360, so a pin at (px, py) puts
// the lens's corner at (px * 1920 - 180, py * 1080 - 180), held inside the screen.
TEST_F(TvSession, pan_pinsAtTheCursorPlusThePan_movesOnFromThere_staysOnTheScreen) {
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 360}, {"h", 360}}));
  ASSERT_TRUE(log.waitFor("tv on: 360x360 zoom 1.0 follow auto"));
  ASSERT_TRUE(nextState([](const json& s) { return s["fr"] == "cursor"; }));
  auto at = [](double cx, double cy) {
    return [cx, cy](const json& s) {
      return s["f"] == "manual" && s.contains("cx") && std::abs(s["cx"].get<double>() - cx) < 1e-9 &&
             std::abs(s["cy"].get<double>() - cy) < 1e-9;
    };
  };

  // From the cursor at (960, 540): the pin (0.55, 0.55), the lens's corner at (876, 414).
  ASSERT_TRUE(c->send({{"t", "tv.pan"}, {"dx", 0.05}, {"dy", 0.05}}));
  auto pinned = nextState(at(84.0 / 360, 126.0 / 360));
  ASSERT_TRUE(pinned) << "the lens did not move by the pan";
  EXPECT_EQ((*pinned)["fr"], "manual");
  // On from there, not from the cursor: back to the centre.
  ASSERT_TRUE(c->send({{"t", "tv.pan"}, {"dx", -0.05}, {"dy", -0.05}}));
  EXPECT_TRUE(nextState(at(0.5, 0.5))) << "the second pan did not start where the first ended";
  // Far past the corner the pin stops at (0, 0); a pan back then starts from 0, not from -5.
  ASSERT_TRUE(c->send({{"t", "tv.pan"}, {"dx", -5.0}, {"dy", -5.0}}));
  desk().placeCursor(100, 100);
  EXPECT_TRUE(nextState(at(100.0 / 360, 100.0 / 360)));
  ASSERT_TRUE(c->send({{"t", "tv.pan"}, {"dx", 0.1}, {"dy", 0.2}}));
  // The pin (0.1, 0.2): corner (12, 36).
  EXPECT_TRUE(nextState(at(88.0 / 360, 64.0 / 360)));
  EXPECT_TRUE(desk().warps().empty()) << "a pan moves the lens, never the cursor";

  // An empty follow text is "auto": the lens follows the cursor again.
  ASSERT_TRUE(c->send({{"t", "tv.follow"}, {"f", ""}}));
  desk().placeCursor(960, 540);
  EXPECT_TRUE(nextState([](const json& s) {
    return s["f"] == "auto" && s["fr"] == "cursor" && s.contains("cx") && s["cx"].get<double>() == 0.5;
  }));
}

// The first entry of a JPEG's first quantisation table, or -1. libjpeg makes it from the
// standard table's 16 scaled by the quality, so it tells the quality a frame was made at.
int firstQuantiser(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 5 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return -1;
    if (jpeg[i + 1] == 0xDB) return jpeg[i + 5];
    i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  return -1;
}

int quantiserAt(int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

TEST_F(TvSession, frameQuality_85OneToOne_55ScaledDown) {
#ifdef _WIN32
  // The Windows build's virtual desktop encodes with WIC, which Wine gives the quality to and then
  // ignores; the native build reads it back from TurboJPEG's tables.
  GTEST_SKIP() << "Wine's WIC ignores the JPEG quality; checked in the native build";
#endif
  auto frameOf = [&](const json& state) -> int {
    for (int i = 0; i < 60; i++) {
      auto f = next("tv.frame");
      if (!f) return -1;
      if ((*f)["sq"] != state["sq"]) continue;
      auto jpeg = base64Decode((*f)["d"].get<std::string>());
      return jpeg ? firstQuantiser(*jpeg) : -1;
    }
    return -1;
  };
  ASSERT_NE(quantiserAt(85), quantiserAt(55));
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 360}, {"h", 360}}));
  auto one = nextState([](const json& s) { return s["z"].get<double>() == 1.0; });
  ASSERT_TRUE(one);
  EXPECT_EQ(frameOf(*one), quantiserAt(85)) << "one to one";
  ASSERT_TRUE(c->send({{"t", "tv.zoom"}, {"z", 0.5}}));
  auto down = nextState([](const json& s) { return s["z"].get<double>() == 0.5; });
  ASSERT_TRUE(down);
  EXPECT_EQ(frameOf(*down), quantiserAt(55)) << "720 screen pixels into 360";
  ASSERT_TRUE(c->send({{"t", "tv.zoom"}, {"z", 4.0}}));
  auto up = nextState([](const json& s) { return s["z"].get<double>() == 4.0; });
  ASSERT_TRUE(up);
  EXPECT_EQ(frameOf(*up), quantiserAt(85)) << "enlarged";
}

TEST_F(TvSession, steeringWithoutAView_ignored) {
  const OutMap steering[] = {
      {{"t", "tv.zoom"}, {"z", 2.0}},
      {{"t", "tv.pan"}, {"dx", 0.1}, {"dy", 0.1}},
      {{"t", "tv.point"}, {"x", 0.5}, {"y", 0.5}, {"sq", 0}},
      {{"t", "tv.follow"}, {"f", "off"}},
      {{"t", "tv.unsub"}},
  };
  for (const OutMap& m : steering) ASSERT_TRUE(c->send(m));
  ASSERT_TRUE(c->send({{"t", "ping"}}));
  EXPECT_EQ(c->receive(5s), R"({"t":"pong"})");
  EXPECT_TRUE(desk().warps().empty());
  EXPECT_EQ(th.host->service<ScreenViewService>().views(), 0u);
}

TEST_F(TvSession, secondSubscribe_replacesTheView_unsubAndCloseEndIt) {
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 200}, {"h", 100}}));
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 300}, {"h", 100}, {"f", "full"}}));
  ASSERT_TRUE(log.waitFor("tv on: 300x100 zoom 1.2 follow full"));
  auto f = next("tv.frame");
  ASSERT_TRUE(f);
  // A frame of the first view may still have been on its way; the new one starts at 1.
  for (int i = 0; i < 10 && (*f)["w"] != 300; i++) f = next("tv.frame");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["w"], 300);
  EXPECT_EQ(screen().capturersLive(), 1);
  EXPECT_EQ(th.host->service<ScreenViewService>().views(), 1u);

  ASSERT_TRUE(c->send({{"t", "tv.unsub"}}));
  EXPECT_TRUE(eventually([&] { return screen().capturersLive() == 0; }));
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 300}, {"h", 100}}));
  EXPECT_TRUE(next("tv.frame"));
  c->close();
  EXPECT_TRUE(eventually([&] {
    return screen().capturersLive() == 0 && th.host->service<ScreenViewService>().views() == 0;
  }));
}

TEST_F(TvSession, noCapturer_errorThenRetries_failingGrabs_oneError_failingEncoder_statesOnly) {
  screen().setCaptureUnavailable(true);
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 64}, {"h", 64}}));
  auto err = next("tv.err");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, json::parse(R"({"t":"tv.err","err":"capture"})"));
  // Told again at each retry, about every 2.5 s; never sooner than 2 s.
  auto first = std::chrono::steady_clock::now();
  EXPECT_TRUE(next("tv.err", 8s)) << "no second error while there is still no capturer";
  EXPECT_GE(std::chrono::steady_clock::now() - first, 2s);
  screen().setCaptureUnavailable(false);
  EXPECT_TRUE(next("tv.frame"));  // the retry 2.5 s later succeeds

  screen().setGrabFails(true);
  EXPECT_TRUE(next("tv.err", 5s));  // after 30 failed ticks, about one second
  EXPECT_FALSE(next("tv.err", 1500ms));  // and not again while it keeps failing
  // In this order, so no tick between the two makes a frame.
  screen().setEncodeFails(true);
  screen().setGrabFails(false);
  ASSERT_TRUE(c->send({{"t", "tv.zoom"}, {"z", 2.0}}));
  EXPECT_TRUE(next("tv.state"));
  EXPECT_FALSE(next("tv.frame", 500ms));
}

TEST_F(TvSession, phoneThatDoesNotRead_getsTheNewestFrameNeverABacklog) {
  // A picture that compresses badly, so frames are large and the socket fills.
  screen().setPicture([](int32_t x, int32_t y) {
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
  });
  ASSERT_TRUE(c->send({{"t", "tv.sub"}, {"w", 1200}, {"h", 1200}, {"z", 0.1}}));
  ASSERT_TRUE(next("tv.frame"));
  auto paused = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);  // about 90 ticks go by unread
  ASSERT_TRUE(c->send({{"t", "tv.unsub"}}));
  ASSERT_TRUE(c->send({{"t", "ping"}}));
  int frames = 0;
  bool pong = false;
  while (auto line = c->receive(10s)) {
    if (*line == R"({"t":"pong"})") {
      pong = true;
      break;
    }
    if (line->find(R"("t":"tv.frame")") != std::string::npos) frames++;
  }
  EXPECT_TRUE(pong) << "the connection must survive a phone that paused";
  auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - paused).count() / 33;
  EXPECT_LT(frames, ticks / 3) << "frames queued while the phone did not read";
}

}  // namespace
