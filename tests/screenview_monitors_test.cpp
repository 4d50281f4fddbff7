// The screen view on a desktop of several monitors and on a still screen, driven tick by
// tick on a clock the test moves: which monitor a lens shows, what a phone that names
// monitors is told, that a phone that never does gets exactly what it always got, and
// that an unchanged picture is not encoded again within a second while a change is.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/headless/headless_input.h"
#include "platform/headless/headless_screen.h"
#include "platform/pixels/pixel_hash.h"
#include "screenview/screenview.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace {

using json = nlohmann::json;
using Rgb = HeadlessScreen::Rgb;

// The virtual screen, with an encoder that keeps each frame's first pixel and answers with
// the frame's fingerprint, so a frame's "d" tells its picture.
class RecordingScreen final : public Screen {
 public:
  explicit RecordingScreen(HeadlessInput& input) : screen(input) {}
  Size primarySize() override { return screen.primarySize(); }
  int32_t dpi() override { return screen.dpi(); }
  std::vector<Monitor> monitors() override { return screen.monitors(); }
  std::unique_ptr<ScreenCapturer> newCapturer(int32_t w, int32_t h) override {
    return std::make_unique<Counting>(screen.newCapturer(w, h), grabs_);
  }
  std::unique_ptr<JpegEncoder> newJpegEncoder() override { return std::make_unique<Recorder>(*this); }

  int grabs() const { return grabs_.load(); }
  size_t encoded() {
    std::lock_guard<std::mutex> lk(mu_);
    return firstPixels_.size();
  }
  Rgb lastFirstPixel() {
    std::lock_guard<std::mutex> lk(mu_);
    return firstPixels_.empty() ? Rgb{1, 2, 3} : firstPixels_.back();
  }

  HeadlessScreen screen;

 private:
  struct Counting final : ScreenCapturer {
    Counting(std::unique_ptr<ScreenCapturer> c, std::atomic<int>& n) : inner(std::move(c)), grabs(n) {}
    int32_t width() const override { return inner->width(); }
    int32_t height() const override { return inner->height(); }
    bool grab(int32_t x, int32_t y, int32_t cw, int32_t ch, std::span<uint8_t> frame) override {
      grabs++;
      return inner->grab(x, y, cw, ch, frame);
    }
    bool unchangedSinceLastGrab(int32_t x, int32_t y, int32_t cw, int32_t ch) override {
      return inner->unchangedSinceLastGrab(x, y, cw, ch);
    }
    std::unique_ptr<ScreenCapturer> inner;
    std::atomic<int>& grabs;
  };
  struct Recorder final : JpegEncoder {
    explicit Recorder(RecordingScreen& s) : owner(s) {}
    std::optional<std::span<const uint8_t>> encode(std::span<const uint8_t> rgba, int32_t, int32_t, int) override {
      uint64_t h = pixelHash(rgba);
      bytes.assign(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h);
      std::lock_guard<std::mutex> lk(owner.mu_);
      owner.firstPixels_.push_back({rgba[0], rgba[1], rgba[2]});
      return std::span<const uint8_t>(bytes);
    }
    RecordingScreen& owner;
    std::vector<uint8_t> bytes;
  };
  std::mutex mu_;
  std::vector<Rgb> firstPixels_;
  std::atomic<int> grabs_{0};
};

struct FakeRoutes final : Routes {
  void route(std::string_view type, Tier, Handler h) override { handlers[std::string(type)] = std::move(h); }
  void onClose(CloseStep, CloseHook) override {}
  void onSessionOpen(OpenHook) override {}
  std::map<std::string, Handler> handlers;
};

constexpr Rgb kPrimaryColour{200, 0, 0}, kSecondColour{0, 200, 0};
// The primary, and a second monitor to its right, lower and smaller.
const std::vector<Monitor> kTwo{{0, 0, 1280, 720, true}, {1280, 100, 800, 600, false}};

struct Rig {
  explicit Rig(const std::vector<Monitor>& monitors) {
    input.setPrimaryScreen(1280, 720);
    input.placeCursor(640, 360);
    if (monitors.size() > 1) screen.screen.setMonitors(monitors);
    screen.screen.setCursorShown(false);
    screen.screen.setPicture([](int32_t x, int32_t) { return x < 1280 ? kPrimaryColour : kSecondColour; });
    tv.registerRoutes(routes);
  }
  ~Rig() { tv.tvStop(phone); }

  void send(const std::string& type, msg m) {
    m.T = type;
    routes.handlers[type](phone, m);
  }
  // Subscribes and ticks until the view's loop has grabbed once (it makes its ticker when it
  // starts, which the test cannot see), and no further: ticking on until the state is read
  // could pass a second on a slow run and bring the once-a-second resend. Then waits for that
  // round's state and frame.
  void subscribe(msg m) {
    send("tv.sub", std::move(m));
    ASSERT_TRUE(eventually([&] {
      if (screen.grabs() > 0) return true;
      clock.advance(kTvTick);
      return clock.settle() && screen.grabs() > 0;
    }));
    ASSERT_TRUE(eventually([&] { return !of("tv.state").empty(); }));
    waitEncoded(1);
  }
  // One capture-loop round at the next tick.
  void tick() {
    clock.advance(kTvTick);
    ASSERT_TRUE(clock.settle());
  }
  // Frames are encoded in the order they were grabbed, so once the n-th is in, a count of
  // exactly n means no other was queued before it.
  void waitEncoded(size_t n) {
    (void)eventually([&] { return screen.encoded() >= n; });
    EXPECT_EQ(screen.encoded(), n);
  }
  std::vector<json> of(const std::string& type) {
    std::vector<json> out;
    for (const std::string& line : phone.lines()) {
      json j = json::parse(line);
      if (j.value("t", "") == type) out.push_back(j);
    }
    return out;
  }

  HeadlessInput input;
  RecordingScreen screen{input};
  FakeClock clock;
  LogCapture log;
  ListeningConn phone;
  ScreenViewService tv{screen, input, clock, log};
  FakeRoutes routes;
};

msg sub(std::string follow, std::optional<int64_t> mon) {
  msg m;
  m.W = 320, m.H = 180, m.F = std::move(follow), m.Mon = mon;
  return m;
}

msg monMsg(int64_t mon) {
  msg m;
  m.Mon = mon;
  return m;
}

TEST(TvMonitors, phoneNamingAMonitor_seesIt_andEveryStateListsTheMonitors) {
  Rig rig(kTwo);
  rig.subscribe(sub("full", 1));
  ASSERT_EQ(rig.screen.lastFirstPixel(), kSecondColour) << "the lens is not on the second monitor";
  auto states = rig.of("tv.state");
  ASSERT_FALSE(states.empty());
  const json& s = states.back();
  EXPECT_EQ(s["mon"], 1);
  EXPECT_EQ(s["mons"], json::parse(R"([{"x":0,"y":0,"w":1280,"h":720,"primary":true},
                                        {"x":1280,"y":100,"w":800,"h":600,"primary":false}])"));
  EXPECT_EQ(s["m"], 320.0 / 800) << "the whole of the second monitor, not of the primary";

  struct Step {
    const char* what;
    int64_t mon;
    Rgb want;
    int wantMon;
  } steps[] = {
      {"to the primary", 0, kPrimaryColour, 0},
      {"an index the list lacks is ignored", 2, kPrimaryColour, 0},
      {"a negative one too", -1, kPrimaryColour, 0},
      {"back to the second", 1, kSecondColour, 1},
  };
  for (const Step& k : steps) {
    rig.send("tv.mon", monMsg(k.mon));
    rig.tick();
    // The switch is in the frame that tick grabbed; on a slow run the once-a-second resend of
    // the picture before it may be encoded first.
    EXPECT_TRUE(eventually([&] { return rig.screen.lastFirstPixel() == k.want; })) << k.what;
    EXPECT_EQ(rig.of("tv.state").back()["mon"], k.wantMon) << k.what;
  }

  // Points and pins are of the monitor shown: the middle of the lens is the middle of the
  // second monitor.
  msg point;
  point.X = 0.5, point.Y = 0.5, point.Sq = 0;
  rig.send("tv.point", point);
  EXPECT_EQ(rig.input.cursor(), (Input::Point{1680, 400}));
}

TEST(TvMonitors, subscribingWithAnIndexTheListLacks_showsThePrimary_yetListsTheMonitors) {
  Rig rig(kTwo);
  rig.subscribe(sub("full", 9));
  EXPECT_EQ(rig.screen.lastFirstPixel(), kPrimaryColour);
  ASSERT_FALSE(rig.of("tv.state").empty());
  EXPECT_EQ(rig.of("tv.state").back()["mon"], 0);
  EXPECT_EQ(rig.of("tv.state").back()["mons"].size(), 2u);
}

TEST(TvMonitors, cursorAny_followsTheCursorAcrossMonitors_namingAMonitorEndsIt) {
  Rig rig(kTwo);
  rig.input.placeCursor(1700, 400);
  rig.subscribe(sub("cursor-any", 0));
  EXPECT_EQ(rig.screen.lastFirstPixel(), kSecondColour);
  json s = rig.of("tv.state").back();
  EXPECT_EQ(s["mon"], 1);
  EXPECT_EQ(s["f"], "cursor-any");
  EXPECT_EQ(s["fr"], "cursor");
  rig.input.placeCursor(100, 100);
  rig.tick();
  rig.waitEncoded(2);
  EXPECT_EQ(rig.screen.lastFirstPixel(), kPrimaryColour);
  EXPECT_EQ(rig.of("tv.state").back()["mon"], 0);

  // Picking a monitor by hand leaves following across: the lens stays where it was put.
  rig.send("tv.mon", monMsg(1));
  rig.tick();
  rig.waitEncoded(3);
  EXPECT_EQ(rig.screen.lastFirstPixel(), kSecondColour);
  EXPECT_EQ(rig.of("tv.state").back()["f"], "auto");
}

// A phone that never names a monitor: the same states and the same frames, byte for byte,
// whether the desktop has one monitor or two, and only the keys it has always had.
TEST(TvMonitors, phoneThatNamesNoMonitor_getsTheSameLinesOnOneMonitorOrTwo) {
  auto run = [](const std::vector<Monitor>& monitors) {
    Rig rig(monitors);
    rig.subscribe(sub("", std::nullopt));
    for (int i = 0; i < 3; i++) rig.tick();
    rig.input.placeCursor(1200, 700);
    for (int i = 0; i < 5; i++) rig.tick();
    msg pan;
    pan.Dx = -0.1, pan.Dy = 0.05;
    rig.send("tv.pan", pan);
    for (int i = 0; i < 3; i++) rig.tick();
    rig.send("tv.follow", sub("full", std::nullopt));
    for (int i = 0; i < 40; i++) rig.tick();
    (void)eventually([&] { return rig.screen.encoded() >= 4; });
    // States come from the capture loop and frames from the encoder, so only each kind's
    // own order is fixed.
    std::vector<std::string> states, frames;
    for (const std::string& line : rig.phone.lines())
      (line.find(R"("t":"tv.frame")") != std::string::npos ? frames : states).push_back(line);
    states.insert(states.end(), frames.begin(), frames.end());
    return states;
  };
  const std::vector<std::string> one = run({}), two = run(kTwo);
  EXPECT_EQ(one, two);
  const std::set<std::string> stateKeys{"t", "f", "fr", "z", "nat", "m", "sq", "cx", "cy"},
      frameKeys{"t", "w", "h", "sq", "d"};
  int frames = 0;
  for (const std::string& line : two) {
    json j = json::parse(line);
    const std::set<std::string>& allowed = j["t"] == "tv.frame" ? frameKeys : stateKeys;
    frames += j["t"] == "tv.frame";
    for (const auto& [k, v] : j.items()) EXPECT_TRUE(allowed.count(k)) << k << " in " << line;
  }
  EXPECT_GE(frames, 3);
}

TEST(TvStill, stillPicture_encodedOnceThenOnceASecond_aChangeWithinOneTick) {
  Rig rig({});
  rig.subscribe(sub("full", std::nullopt));
  // Subscribing ticks until the view answers, which may take more ticks than one on a slow
  // machine: the second starts at a change the test makes at a tick it knows.
  rig.screen.screen.setPicture([](int32_t, int32_t) { return Rgb{250, 2, 1}; });
  rig.tick();
  (void)eventually([&] { return rig.screen.lastFirstPixel() == Rgb{250, 2, 1}; });
  const size_t changed = rig.screen.encoded();
  // 29 more ticks make just under a second: nothing new to encode. The 31st is past the
  // second: the same picture once more, for a phone that lost it.
  for (int i = 0; i < 29; i++) rig.tick();
  EXPECT_EQ(rig.screen.encoded(), changed) << "a still picture was encoded again within the second";
  rig.tick();
  rig.tick();
  rig.waitEncoded(changed + 1);
  EXPECT_EQ(rig.of("tv.frame").size(), changed + 1);

  // A change goes out at the next tick.
  rig.screen.screen.setPicture([](int32_t, int32_t) { return Rgb{1, 2, 250}; });
  rig.tick();
  rig.waitEncoded(changed + 2);
  EXPECT_EQ(rig.screen.lastFirstPixel(), (Rgb{1, 2, 250}));
  // So does the cursor coming into the picture; then it is still again.
  rig.screen.screen.setCursorShown(true);
  rig.input.placeCursor(100, 100);
  rig.tick();
  rig.waitEncoded(changed + 3);
  for (int i = 0; i < 10; i++) rig.tick();
  rig.input.placeCursor(110, 100);
  rig.tick();
  rig.waitEncoded(changed + 4);
}

}  // namespace

namespace {

TEST(TvStill, aChange_goesOutAtTheFirstTickThatSeesIt_whereverItFallsInTheResendSecond) {
  // The change is made between two ticks, right after a frame went out or a second of still
  // ticks later; after 30 the tick that sees it is also the one the once-a-second resend
  // falls on. Exactly one frame goes out at that tick, showing the change, and none at the
  // tick after. (Each still tick costs real time to settle, so only two kinds wait the second.)
  struct Kind {
    const char* what;
    bool cursorShownFirst;
    void (*change)(Rig&);
    Rgb shows;
  } kinds[] = {
      {"the picture", false,
       [](Rig& r) { r.screen.screen.setPicture([](int32_t, int32_t) { return Rgb{1, 2, 250}; }); },
       Rgb{1, 2, 250}},
      {"the cursor appearing at the corner", false,
       [](Rig& r) {
         r.input.placeCursor(0, 0);
         r.screen.screen.setCursorShown(true);
       },
       HeadlessScreen::kCursorColour},
      {"the cursor moving to the corner", true, [](Rig& r) { r.input.placeCursor(0, 0); },
       HeadlessScreen::kCursorColour},
  };
  const struct {
    size_t kind;
    int still;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 30}, {2, 30}};
  for (auto [k, still] : cases) {
    const Kind& kind = kinds[k];
    SCOPED_TRACE(testing::Message() << kind.what << " after " << still << " still ticks");
    Rig rig({});
    rig.screen.screen.setCursorShown(kind.cursorShownFirst);
    rig.subscribe(sub("full", std::nullopt));
    for (int i = 0; i < still; i++) rig.tick();
    ASSERT_EQ(rig.screen.encoded(), 1u);
    kind.change(rig);
    rig.tick();
    rig.waitEncoded(2);
    EXPECT_EQ(rig.screen.lastFirstPixel(), kind.shows);
    rig.tick();
    EXPECT_EQ(rig.screen.encoded(), 2u) << "the change went out again";
  }
}

}  // namespace
