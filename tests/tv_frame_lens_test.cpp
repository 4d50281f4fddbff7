// A frame that waited for the encoder while the lens moved is labelled with the lens it was
// grabbed through, so a "tv.point" against it lands where the phone saw it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/headless/headless_input.h"
#include "platform/headless/headless_screen.h"
#include "screenview/screenview.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace {

using json = nlohmann::json;

// The virtual screen, with an encoder that holds its first frame until the test lets go.
class HeldEncoderScreen final : public Screen {
 public:
  explicit HeldEncoderScreen(HeadlessInput& input) : screen_(input) {}
  Size primarySize() override { return screen_.primarySize(); }
  int32_t dpi() override { return screen_.dpi(); }
  std::unique_ptr<ScreenCapturer> newCapturer(int32_t w, int32_t h) override { return screen_.newCapturer(w, h); }
  std::unique_ptr<JpegEncoder> newJpegEncoder() override { return std::make_unique<Held>(*this); }

  bool holding() {
    std::lock_guard<std::mutex> lk(mu_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Held final : JpegEncoder {
    explicit Held(HeldEncoderScreen& screen) : s(screen) {}
    std::optional<std::span<const uint8_t>> encode(std::span<const uint8_t>, int32_t, int32_t, int) override {
      std::unique_lock<std::mutex> lk(s.mu_);
      s.holding_ = true;
      s.cv_.wait(lk, [&] { return s.released_; });
      return std::span<const uint8_t>(bytes);
    }
    HeldEncoderScreen& s;
    std::vector<uint8_t> bytes{0xff, 0xd8, 0xff, 0xd9};
  };

  HeadlessScreen screen_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false, released_ = false;
};

struct FakeRoutes final : Routes {
  void route(std::string_view type, Tier, Handler h) override { handlers[std::string(type)] = std::move(h); }
  void onClose(CloseStep, CloseHook) override {}
  void onSessionOpen(OpenHook) override {}
  std::map<std::string, Handler> handlers;
};

// The "sq" of the newest line of that type, or -1.
int64_t lastSeq(ListeningConn& phone, const std::string& type) {
  int64_t seq = -1;
  for (const std::string& line : phone.lines()) {
    json j = json::parse(line);
    if (j.value("t", "") == type) seq = j.value("sq", int64_t{-1});
  }
  return seq;
}

TEST(TvFrame, frameThatWaitedWhileTheLensMoved_carriesTheLensItWasGrabbedThrough) {
  HeadlessInput input;
  input.placeCursor(960, 540);
  HeldEncoderScreen screen(input);
  SystemClock clock;
  LogCapture log;
  ListeningConn phone;
  ScreenViewService tv(screen, input, clock, log);
  // Whatever the outcome, the encoder lets go before the view is ended.
  struct ReleaseAtEnd {
    HeldEncoderScreen& s;
    ~ReleaseAtEnd() { s.release(); }
  } releaseAtEnd{screen};
  FakeRoutes routes;
  tv.registerRoutes(routes);

  msg sub;
  sub.W = 320;
  sub.H = 180;
  sub.Z = 4;
  routes.handlers["tv.sub"](phone, sub);
  ASSERT_TRUE(eventually([&] { return screen.holding() && lastSeq(phone, "tv.state") >= 0; }));
  const int64_t grabbed = lastSeq(phone, "tv.state");

  // The lens moves while the first frame is still with the encoder.
  msg pan;
  pan.Dx = 0.3;
  pan.Dy = 0.2;
  routes.handlers["tv.pan"](phone, pan);
  ASSERT_TRUE(eventually([&] { return lastSeq(phone, "tv.state") != grabbed; }));
  screen.release();
  ASSERT_TRUE(eventually([&] { return lastSeq(phone, "tv.frame") >= 0; }));
  for (const std::string& line : phone.lines()) {
    json j = json::parse(line);
    if (j.value("t", "") != "tv.frame") continue;
    EXPECT_EQ(j.value("sq", int64_t{-1}), grabbed) << "the first frame is of the lens before the pan";
    break;
  }
  tv.tvStop(phone);
}

}  // namespace
