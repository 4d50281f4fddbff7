/*
 * Binds the input message types to handlers on one set of devices owned by this service, and
 * routes brightness steps to its brightness member. Most handlers pass fields straight to the
 * devices; text and open go through methods here because they bound their input first. The
 * handlers capture the service or its devices by reference, so the service must outlive every call
 * made through the routes. Modifier and button state is shared by all connections, and the close
 * hook releases it when one leaves.
 */
#include "input/input_service.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace {
// More Backspaces than anyone deletes by hand; a larger count from a faulty phone would
// keep its connection tapping for hours.
constexpr int64_t kMaxBackspaces = 65'536;
// The limit is in bytes, not characters, so text outside ASCII reaches it with fewer characters.
constexpr size_t kMaxOpenBytes = 64;
}  // namespace

int32_t wholeUnits(double v) {
  // Must precede the clamp, which leaves NaN as it is. Truncation drops the fraction for good: two
  // moves of 0.6 give 0 and 0, not 1.
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  t = std::clamp(t, static_cast<double>(std::numeric_limits<int32_t>::min()),
                 static_cast<double>(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(t);
}

bool openApp(SystemControl& sys, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  return sys.shellOpen(std::string(text));
}

InputService::InputService(Input& input, SystemControl& control, Clock& clock, Log& log)
    : devices(input, clock), brightness(control), control_(control), log_(log) {
  // A brightness key reaches this through the devices' consumer call, which gets no result back
  // from the offer.
  devices.adjustBrightness = [this](int step) { brightness.offer(step); };
}

void InputService::registerRoutes(Routes& r) {
  InputDevices& in = devices;
  // The dispatcher times it for the input telemetry.
  r.route("mm", Tier::basic, [&in](Conn&, const msg& m) { in.moveMouse(wholeUnits(m.Dx), wholeUnits(m.Dy)); });
  r.route("mb", Tier::basic, [&in](Conn&, const msg& m) { in.withMods(m.Mods, [&] { in.mouseButton(m.B, m.Down); }); });
  // A full click, the modifiers pressed and released around each edge.
  r.route("mc", Tier::basic, [&in](Conn&, const msg& m) {
    // Two separate withMods calls, so a modifier that is not latched goes down and up twice in one
    // click.
    in.withMods(m.Mods, [&] { in.mouseButton(m.B, true); });
    in.withMods(m.Mods, [&] { in.mouseButton(m.B, false); });
  });
  r.route("sc", Tier::basic, [&in](Conn&, const msg& m) { in.scrollWheel(wholeUnits(m.Dx), wholeUnits(m.Dy)); });
  r.route("cc", Tier::basic, [&in](Conn&, const msg& m) { in.consumer(m.U); });
  r.route("key", Tier::basic, [&in](Conn&, const msg& m) {
    // C is typed as text and K is looked up as a key name; when both are set, K is ignored.
    if (!m.C.empty())
      in.typeChar(m.C, m.Mods);
    else if (!m.K.empty())
      in.pressNamed(m.K, m.Mods);
  });
  r.route("mod", Tier::basic, [&in](Conn&, const msg& m) { in.setModifierHeld(m.B, m.Down); });
  r.route("text", Tier::basic, [this](Conn&, const msg& m) { text(m); });
  r.route("zoom", Tier::basic, [&in](Conn&, const msg& m) { in.zoom(m.D); });
  r.route("open", Tier::extended, [this](Conn& c, const msg& m) { open(c, m); });
  r.route("ovl.cursor", Tier::extended, [&in](Conn&, const msg& m) { in.moveCursorNormalized(m.X, m.Y); });
  // Without this, a phone lost between a press and its release would leave the key or button down
  // on the host.
  r.onClose(kReleaseModifiersStep, [&in](Conn&) { in.releaseAllModifiers(); });
}

void InputService::text(const msg& m) {
  // Negative counts become 0 and 100000 becomes 65536. The taps go out as spaced batches, ahead of
  // the text that replaces what they delete.
  int64_t taps = std::clamp<int64_t>(m.Del, 0, kMaxBackspaces);
  devices.pressRepeated("backspace", taps);
  devices.typeString(m.S);
}

void InputService::open(Conn& c, const msg& m) {
  std::string_view app = trimSpace(m.App);
  if (app.empty() || app.size() > kMaxOpenBytes) return;
  // The reply carries the trimmed text, and success sends nothing.
  if (!openApp(control_, app)) c.send({{"t", "openresult"}, {"ok", false}, {"app", std::string(app)}});
  // What was opened is the phone owner's business, not the log's.
  log_.logf("open app");
}
