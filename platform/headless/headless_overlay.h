#pragma once
// The overlay on the virtual desktop: a surface whose presented picture, place and
// visibility tests read back, and text drawn as a fixed pattern of blocks so pictures
// with text are the same on every machine.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/overlay.h"
#include "platform/platform.h"

// What the virtual screen shows of the overlay.
struct HeadlessOverlayView {
  bool made = false;    // a surface exists
  bool visible = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint64_t presents = 0, hides = 0;
  PixelRect lastChanged;           // what the last present said had changed
  std::vector<uint8_t> picture;    // what is on the screen, premultiplied BGRA
};

class HeadlessOverlay final : public OverlayDisplay {
 public:
  // The surface takes the primary screen's size from the virtual desktop's metrics.
  explicit HeadlessOverlay(Input& metrics) : metrics_(metrics) {}

  std::unique_ptr<OverlaySurface> open() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (failOpen_) return nullptr;
    int32_t w = metrics_.systemMetric(kMetricPrimaryWidth), h = metrics_.systemMetric(kMetricPrimaryHeight);
    if (w <= 0 || h <= 0) {
      w = 1920;
      h = 1080;
    }
    view_ = HeadlessOverlayView{};
    view_.made = true;
    view_.width = w;
    view_.height = h;
    view_.picture.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    return std::make_unique<Surface>(*this, w, h);
  }

  // Blocks for glyphs: each character a cell half the font height wide holding a block
  // 6/10 of the cell wide and 7/10 of the font high, fully covered inside and half on its
  // rim; the line vertically centred, horizontally centred or from the left.
  std::vector<uint8_t> textCoverage(std::string_view text, int32_t width, int32_t height, int32_t fontHeight,
                                    int /*weight*/, bool centred) override {
    if (width <= 0 || height <= 0) return {};
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    int32_t n = 0;
    for (unsigned char ch : text)
      if ((ch & 0xC0) != 0x80) ++n;
    int32_t adv = std::max(1, fontHeight / 2), gw = std::max(1, adv * 6 / 10), gh = std::max(1, fontHeight * 7 / 10);
    int32_t x0 = centred ? (width - n * adv) / 2 : 0, y0 = (height - gh) / 2;
    int32_t i = 0;
    for (unsigned char ch : text) {
      if ((ch & 0xC0) == 0x80) continue;
      int32_t left = x0 + i * adv + (adv - gw) / 2;
      ++i;
      if (ch == ' ') continue;
      for (int32_t y = std::max(0, y0); y < std::min(height, y0 + gh); ++y)
        for (int32_t x = std::max(0, left); x < std::min(width, left + gw); ++x) {
          bool rim = x == left || x == left + gw - 1 || y == y0 || y == y0 + gh - 1;
          mask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = rim ? 128 : 255;
        }
    }
    return mask;
  }

  // Inspection and steering.
  HeadlessOverlayView view() const {
    std::lock_guard<std::mutex> lk(mu_);
    return view_;
  }
  // Presents plus hides so far.
  uint64_t updates() const {
    std::lock_guard<std::mutex> lk(mu_);
    return view_.presents + view_.hides;
  }
  // Waits until at least `n` presents and hides happened in all.
  bool waitForUpdates(uint64_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return view_.presents + view_.hides >= n; });
  }
  // The next surface cannot be made.
  void failOpen(bool fail) {
    std::lock_guard<std::mutex> lk(mu_);
    failOpen_ = fail;
  }
  // Called on the overlay's thread after each present, outside the lock.
  void onPresent(std::function<void()> f) {
    std::lock_guard<std::mutex> lk(mu_);
    onPresent_ = std::move(f);
  }

 private:
  class Surface final : public OverlaySurface {
   public:
    Surface(HeadlessOverlay& d, int32_t w, int32_t h)
        : d_(d), w_(w), h_(h), pix_(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
    ~Surface() override {
      std::lock_guard<std::mutex> lk(d_.mu_);
      d_.view_.made = false;
      d_.view_.visible = false;
    }
    int32_t width() const override { return w_; }
    int32_t height() const override { return h_; }
    std::span<uint8_t> pixels() override { return pix_; }

    void present(const PixelRect& changed) override {
      std::function<void()> observer;
      {
        std::lock_guard<std::mutex> lk(d_.mu_);
        HeadlessOverlayView& v = d_.view_;
        // After a hide the whole picture is shown again; otherwise only what changed.
        PixelRect r = v.visible ? changed : PixelRect{0, 0, w_, h_};
        r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w_), std::min(r.bottom, h_)};
        if (!r.empty())
          for (int32_t y = r.top; y < r.bottom; ++y) {
            size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(r.left)) * 4;
            std::memcpy(v.picture.data() + at, pix_.data() + at, static_cast<size_t>(r.right - r.left) * 4);
          }
        v.visible = true;
        v.x = 0;
        v.y = 0;
        v.lastChanged = changed;
        ++v.presents;
        observer = d_.onPresent_;
      }
      d_.changed_.notify_all();
      if (observer) observer();
    }

    void hide() override {
      {
        std::lock_guard<std::mutex> lk(d_.mu_);
        d_.view_.visible = false;
        ++d_.view_.hides;
      }
      d_.changed_.notify_all();
    }

    bool waitForWake() override {
      std::unique_lock<std::mutex> lk(wakeMu_);
      woken_.wait(lk, [&] { return wakes_ > 0; });
      --wakes_;
      return true;
    }
    void wake() override {
      {
        std::lock_guard<std::mutex> lk(wakeMu_);
        ++wakes_;
      }
      woken_.notify_one();
    }

   private:
    HeadlessOverlay& d_;
    const int32_t w_, h_;
    std::vector<uint8_t> pix_;
    std::mutex wakeMu_;
    std::condition_variable woken_;
    uint64_t wakes_ = 0;
  };

  Input& metrics_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  HeadlessOverlayView view_;
  bool failOpen_ = false;
  std::function<void()> onPresent_;
};
