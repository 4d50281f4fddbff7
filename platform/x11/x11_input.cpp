#include "platform/x11/x11_input.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/worker.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_xlib.h"

namespace {

struct VkSym {
  uint16_t vk;
  uint32_t sym;
};

// The keys whose virtual key is not a letter, digit, function or keypad key.
constexpr VkSym kNamedKeys[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab}, {0x0C, XK_Clear}, {0x0D, XK_Return}, {0x10, XK_Shift_L},
    {0x11, XK_Control_L}, {0x12, XK_Alt_L}, {0x13, XK_Pause}, {0x14, XK_Caps_Lock}, {0x1B, XK_Escape},
    {0x20, XK_space}, {0x21, XK_Prior}, {0x22, XK_Next}, {0x23, XK_End}, {0x24, XK_Home},
    {0x25, XK_Left}, {0x26, XK_Up}, {0x27, XK_Right}, {0x28, XK_Down}, {0x2C, XK_Print},
    {0x2D, XK_Insert}, {0x2E, XK_Delete}, {0x2F, XK_Help}, {0x5B, XK_Super_L}, {0x5C, XK_Super_R},
    {0x5D, XK_Menu}, {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add}, {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide}, {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L}, {0xA1, XK_Shift_R}, {0xA2, XK_Control_L},
    {0xA3, XK_Control_R}, {0xA4, XK_Alt_L}, {0xA5, XK_Alt_R},
    // Browser and media keys.
    {0xA6, XF86XK_Back}, {0xA7, XF86XK_Forward}, {0xA8, XF86XK_Refresh}, {0xA9, XF86XK_Stop},
    {0xAA, XF86XK_Search}, {0xAB, XF86XK_Favorites}, {0xAC, XF86XK_HomePage}, {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume}, {0xAF, XF86XK_AudioRaiseVolume}, {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev}, {0xB2, XF86XK_AudioStop}, {0xB3, XF86XK_AudioPlay}, {0xB4, XF86XK_Mail},
    {0xB5, XF86XK_AudioMedia}, {0xB6, XF86XK_Launch0}, {0xB7, XF86XK_Launch1},
    // The punctuation keys of a US keyboard.
    {0xBA, XK_semicolon}, {0xBB, XK_equal}, {0xBC, XK_comma}, {0xBD, XK_minus}, {0xBE, XK_period},
    {0xBF, XK_slash}, {0xC0, XK_grave}, {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0xE2, XK_less},
};

constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

// A program reads the new map some time after hearing that it changed, so a spare key keeps
// its character until typing has paused this long, and several spares take turns.
constexpr auto kRestoreAfter = std::chrono::milliseconds(500);
constexpr size_t kMostSpares = 10;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

class X11Input final : public Input {
 public:
  explicit X11Input(XDisplay* d) : d_(d) {
    // A monitor laid out or made primary anew comes as a RandR event or, for monitors a
    // client sets, as the root's ConfigureNotify; either drops the primary's corner we keep.
    int err = 0;
    if (XRRQueryExtension(d_, &rrEvent_, &err))
      XRRSelectInput(d_, DefaultRootWindow(d_), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSelectInput(d_, DefaultRootWindow(d_), StructureNotifyMask);
    loadMap();
    restorer_.start([this](const StopSignal& stop) {
      while (!stop.waitFor(kRestoreAfter / 2)) {
        std::lock_guard<std::mutex> lk(mu_);
        if (std::chrono::steady_clock::now() - lastUse_ >= kRestoreAfter) restoreSpares();
      }
    });
  }
  ~X11Input() override {
    restorer_.stop();
    std::lock_guard<std::mutex> lk(mu_);
    restoreSpares();
    XCloseDisplay(d_);
  }

  uint32_t sendInput(std::span<const InputRecord> records) override {
    std::lock_guard<std::mutex> lk(mu_);
    refreshMapIfChanged();
    for (const InputRecord& r : records) {
      if (r.type == InputRecord::kMouse)
        mouse(r);
      else
        key(r);
    }
    lastUse_ = std::chrono::steady_clock::now();
    XFlush(d_);
    return static_cast<uint32_t>(records.size());
  }

  uint32_t mapVirtualKey(uint32_t code, uint32_t mapType) override {
    std::lock_guard<std::mutex> lk(mu_);
    refreshMapIfChanged();
    if (mapType == 0) {
      if (code > 0xFFFF) return 0;
      uint32_t sym = keysymForVk(static_cast<uint16_t>(code), false);
      std::optional<std::pair<unsigned, int>> kc = sym ? find(sym) : std::nullopt;
      return kc && kc->first >= 8 ? kc->first - 8 : 0;
    }
    if (mapType == 1) {
      // X keycodes are the kernel's key numbers plus 8, which are the scan codes of a PC keyboard.
      unsigned kc = code + 8;
      if (code > 0xFF || kc < static_cast<unsigned>(minKc_) || kc > static_cast<unsigned>(maxKc_)) return 0;
      return vkForKeysym(symAt(kc, 0));
    }
    return 0;
  }

  uint16_t vkKeyScan(char16_t unit) override {
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) return kScanNone;
    std::lock_guard<std::mutex> lk(mu_);
    refreshMapIfChanged();
    std::optional<std::pair<unsigned, int>> kc = find(keysymForCodePoint(unit));
    if (!kc) return kScanNone;
    uint16_t vk = vkForKeysym(symAt(kc->first, 0));
    if (vk == 0) return kScanNone;
    // Levels 3 and 4 are AltGr's, which Windows reports as Ctrl+Alt.
    uint16_t shift = (kc->second & 1) ? kScanShift : 0;
    if (kc->second >= 2) shift |= kScanCtrl | kScanAlt;
    return static_cast<uint16_t>(vk | shift);
  }

  std::optional<Point> cursorPos() override {
    std::lock_guard<std::mutex> lk(mu_);
    XWindow root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    RootOffset o = origin();
    return Point{rx - o.x, ry - o.y};
  }

  bool setCursorPos(int32_t x, int32_t y) override {
    std::lock_guard<std::mutex> lk(mu_);
    RootOffset o = origin();
    XTestFakeMotionEvent(d_, -1, x + o.x, y + o.y, CurrentTime);
    XFlush(d_);
    return true;
  }

  int32_t systemMetric(int32_t index) override {
    std::lock_guard<std::mutex> lk(mu_);
    takeEvents();
    int screen = DefaultScreen(d_);
    switch (index) {
      case kMetricPrimaryWidth:
      case kMetricPrimaryHeight:
        for (const Monitor& m : readMonitors(d_))
          if (m.primary) return index == kMetricPrimaryWidth ? m.w : m.h;
        return 0;
      // The root window spans every monitor; the primary's corner is the origin.
      case kMetricDesktopLeft: return -origin().x;
      case kMetricDesktopTop: return -origin().y;
      case kMetricDesktopWidth: return DisplayWidth(d_, screen);
      case kMetricDesktopHeight: return DisplayHeight(d_, screen);
      default: return 0;
    }
  }

 private:
  void mouse(const InputRecord& r) {
    uint32_t f = r.dwFlags;
    if (f & kMouseMove) XTestFakeRelativeMotionEvent(d_, r.dx, r.dy, CurrentTime);
    const std::pair<uint32_t, std::pair<unsigned, bool>> buttons[] = {
        {kMouseLeftDown, {kButtonLeft, true}},     {kMouseLeftUp, {kButtonLeft, false}},
        {kMouseRightDown, {kButtonRight, true}},   {kMouseRightUp, {kButtonRight, false}},
        {kMouseMiddleDown, {kButtonMiddle, true}}, {kMouseMiddleUp, {kButtonMiddle, false}},
    };
    for (const auto& [flag, b] : buttons)
      if (f & flag) XTestFakeButtonEvent(d_, b.first, b.second ? True : False, CurrentTime);
    if (f & kMouseWheel) wheel(wheelRest_, r.mouseData, kWheelUp, kWheelDown);
    if (f & kMouseHWheel) wheel(hwheelRest_, r.mouseData, kWheelRight, kWheelLeft);
  }

  // X turns the wheel in whole notches: parts of a notch add up until they make one.
  void wheel(int64_t& rest, int32_t amount, unsigned positive, unsigned negative) {
    rest += amount;
    int64_t notches = rest / kWheelDelta;
    rest -= notches * kWheelDelta;
    unsigned button = notches > 0 ? positive : negative;
    for (int64_t i = 0; i < (notches > 0 ? notches : -notches); i++) {
      XTestFakeButtonEvent(d_, button, True, CurrentTime);
      XTestFakeButtonEvent(d_, button, False, CurrentTime);
    }
  }

  void key(const InputRecord& r) {
    bool up = (r.dwFlags & kKeyUp) != 0;
    if (r.dwFlags & kKeyUnicode) {
      char16_t u = static_cast<char16_t>(r.wScan);
      if (isHighSurrogate(u)) {
        if (!up) pendingHigh_ = u;
        return;
      }
      uint32_t cp = u;
      if (isLowSurrogate(u)) {
        if (pendingHigh_ == 0) return;
        cp = 0x10000 + ((static_cast<uint32_t>(pendingHigh_) - 0xD800) << 10) + (u - 0xDC00);
        if (up) pendingHigh_ = 0;
      }
      symKey(keysymForCodePoint(cp), up);
      return;
    }
    uint32_t sym = keysymForVk(r.wVk, (r.dwFlags & kKeyExtended) != 0);
    if (sym != 0) symKey(sym, up);
  }

  struct Spare {
    unsigned kc = 0;
    KeySym sym = NoSymbol;
    int held = 0;
    uint64_t used = 0;
  };

  // Presses or releases the key of the keysym at its first level, through a spare keycode
  // when no key has it there.
  void symKey(uint32_t sym, bool up) {
    std::optional<std::pair<unsigned, int>> kc = find(sym);
    if (kc && kc->second == 0) {
      XTestFakeKeyEvent(d_, kc->first, up ? False : True, CurrentTime);
      return;
    }
    Spare* s = nullptr;
    for (Spare& sp : spares_)
      if (sp.sym == sym) s = &sp;
    if (up) {
      if (s && s->held > 0) {
        XTestFakeKeyEvent(d_, s->kc, False, CurrentTime);
        s->held--;
      }
      return;
    }
    if (!s) {
      // The spare unused the longest, never one held down.
      for (Spare& sp : spares_)
        if (sp.held == 0 && (!s || sp.used < s->used)) s = &sp;
      if (!s) return;
      bindSpare(*s, sym);
    }
    s->used = ++uses_;
    XTestFakeKeyEvent(d_, s->kc, True, CurrentTime);
    s->held++;
  }

  void bindSpare(Spare& s, KeySym sym) {
    // Both levels, so a held Shift types the same character.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d_, static_cast<int>(s.kc), 2, syms, 1);
    s.sym = sym;
    setSym(s.kc, 0, sym);
    setSym(s.kc, 1, sym);
  }

  // Every spare not held goes back to having no symbol.
  void restoreSpares() {
    bool changed = false;
    for (Spare& s : spares_) {
      if (s.sym == NoSymbol || s.held > 0) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, static_cast<int>(s.kc), 2, none, 1);
      s.sym = NoSymbol;
      setSym(s.kc, 0, NoSymbol);
      setSym(s.kc, 1, NoSymbol);
      changed = true;
    }
    if (changed) XFlush(d_);
  }

  void loadMap() {
    XDisplayKeycodes(d_, &minKc_, &maxKc_);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(minKc_), maxKc_ - minKc_ + 1, &per);
    map_.clear();
    per_ = syms ? per : 0;
    if (syms) {
      map_.assign(syms, syms + static_cast<size_t>(per) * static_cast<size_t>(maxKc_ - minKc_ + 1));
      XFree(syms);
    }
    if (spares_.empty()) {
      // The highest keycodes with no symbol at all: nothing a person types is on them.
      for (int kc = maxKc_; kc >= minKc_ && spares_.size() < kMostSpares; kc--) {
        bool empty = true;
        for (int l = 0; l < per_; l++)
          if (symAt(static_cast<unsigned>(kc), l) != NoSymbol) empty = false;
        if (empty) spares_.push_back(Spare{static_cast<unsigned>(kc)});
      }
    }
  }

  // Another program (or the keyboard layout switcher) changed the map: read it again.
  void refreshMapIfChanged() {
    takeEvents();
    if (!mapChanged_) return;
    mapChanged_ = false;
    loadMap();
  }

  // What the server told this connection: the keymap's and the screen's changes. Reading
  // it never waits.
  void takeEvents() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify) {
        mapChanged_ = true;
      } else if (e.type == ConfigureNotify || (rrEvent_ && (e.type == rrEvent_ + RRScreenChangeNotify ||
                                                            e.type == rrEvent_ + RRNotify))) {
        // Keeps the connection's idea of the root's size (DisplayWidth) current too.
        XRRUpdateConfiguration(&e);
        origin_.reset();
      }
    }
  }

  // The primary monitor's corner on the root, asked of the server only after a change:
  // every "mm" needs it twice.
  RootOffset origin() {
    takeEvents();
    if (!origin_) origin_ = primaryOrigin(d_);
    return *origin_;
  }

  KeySym symAt(unsigned kc, int level) const {
    if (level >= per_ || kc < static_cast<unsigned>(minKc_) || kc > static_cast<unsigned>(maxKc_)) return NoSymbol;
    return map_[(kc - static_cast<unsigned>(minKc_)) * static_cast<size_t>(per_) + static_cast<size_t>(level)];
  }
  void setSym(unsigned kc, int level, KeySym s) {
    if (level >= per_ || kc < static_cast<unsigned>(minKc_) || kc > static_cast<unsigned>(maxKc_)) return;
    map_[(kc - static_cast<unsigned>(minKc_)) * static_cast<size_t>(per_) + static_cast<size_t>(level)] = s;
  }

  bool isSpare(unsigned kc) const {
    for (const Spare& s : spares_)
      if (s.kc == kc) return true;
    return false;
  }

  // The keycode carrying the keysym on its lowest level (of the first four), and that level.
  std::optional<std::pair<unsigned, int>> find(uint32_t sym) const {
    if (sym == 0) return std::nullopt;
    for (int level = 0; level < std::min(per_, 4); level++)
      for (int kc = minKc_; kc <= maxKc_; kc++)
        if (!isSpare(static_cast<unsigned>(kc)) && symAt(static_cast<unsigned>(kc), level) == sym)
          return std::pair<unsigned, int>{static_cast<unsigned>(kc), level};
    return std::nullopt;
  }

  // One connection for every caller: the input service serialises injections, the edge
  // watcher reads the pointer beside it.
  std::mutex mu_;
  XDisplay* d_;
  int rrEvent_ = 0;
  std::optional<RootOffset> origin_;
  bool mapChanged_ = false;
  int minKc_ = 8, maxKc_ = 255, per_ = 0;
  std::vector<KeySym> map_;
  std::vector<Spare> spares_;
  uint64_t uses_ = 0;
  std::chrono::steady_clock::time_point lastUse_;
  char16_t pendingHigh_ = 0;
  int64_t wheelRest_ = 0, hwheelRest_ = 0;
  // Puts the spare keys back once typing pauses; declared last so it stops first.
  Worker restorer_;
};

}  // namespace

uint32_t keysymForVk(uint16_t vk, bool extended) {
  if (extended) {
    if (vk == 0x11) return XK_Control_R;
    if (vk == 0x12) return XK_Alt_R;
    if (vk == 0x0D) return XK_KP_Enter;
  }
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const VkSym& k : kNamedKeys)
    if (k.vk == vk) return k.sym;
  return 0;
}

uint16_t vkForKeysym(uint32_t sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint16_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint16_t>(sym);
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint16_t>(sym);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<uint16_t>(0x60 + (sym - XK_KP_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<uint16_t>(0x70 + (sym - XK_F1));
  if (sym == XK_KP_Enter) return 0x0D;
  for (const VkSym& k : kNamedKeys)
    if (k.sym == sym) return k.vk;
  return 0;
}

uint32_t keysymForCodePoint(uint32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  if (cp == '\b') return XK_BackSpace;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF) return 0;
  return 0x1000000 + cp;
}

std::unique_ptr<Input> makeX11Input(const std::string& display) {
  XDisplay* d = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_unique<X11Input>(d);
}
