/*
 * Turns the decoded fields of input messages into calls on the host's shared input devices, the
 * shell and the vitals functions. Fractional movement goes through wholeUnits, and the Backspace
 * count and the application text are bounded here. The handlers keep no state of their own:
 * latched modifiers and held buttons live in the devices, so one message can affect how the next
 * one acts.
 */
#include "input/input_routes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/conn.h"
#include "core/host.h"
#include "core/log.h"
#include "core/msg.h"
#include "core/utf8.h"
#include "input/input_devices.h"
#include "input/vitals.h"

namespace {
// More Backspaces than anyone deletes by hand; a larger count from a faulty phone would
// keep its connection tapping for hours.
constexpr int64_t kMaxBackspaces = 65'536;
// Counted in bytes after trimming: 64 pass, 65 are dropped without a reply.
constexpr size_t kMaxOpenBytes = 64;
}  // namespace

int32_t wholeUnits(double v) {
  // NaN would pass through clamp, and casting it is undefined. Other values fit after clamping:
  // -2.7 gives -2 and 3e9 gives 2147483647.
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  t = std::clamp(t, static_cast<double>(std::numeric_limits<int32_t>::min()),
                 static_cast<double>(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(t);
}

void inputMouseMove(Host& host, connState&, const msg& m) {
  Clock::Mono start = host.clock.monoNow();
  host.input.moveMouse(wholeUnits(m.Dx), wholeUnits(m.Dy));
  host.telemetry.inject("mm", host.clock.monoNow() - start);
}

void inputMouseButton(Host& host, connState&, const msg& m) {
  // The modifiers surround this one edge only, so those pressed for a button-down are up again
  // before the matching button-up arrives.
  InputDevices& in = host.input;
  in.withMods(m.Mods, [&] { in.mouseButton(m.B, m.Down); });
}

// A full click, the modifiers pressed and released around each edge.
void inputMouseClick(Host& host, connState&, const msg& m) {
  InputDevices& in = host.input;
  in.withMods(m.Mods, [&] { in.mouseButton(m.B, true); });
  in.withMods(m.Mods, [&] { in.mouseButton(m.B, false); });
}

void inputScroll(Host& host, connState&, const msg& m) {
  host.input.scrollWheel(wholeUnits(m.Dx), wholeUnits(m.Dy));
}

void inputConsumer(Host& host, connState&, const msg& m) { host.input.consumer(m.U); }

void inputKey(Host& host, connState&, const msg& m) {
  // Text in C wins over a key name in K; with both empty nothing is pressed.
  if (!m.C.empty())
    host.input.typeChar(m.C, m.Mods);
  else if (!m.K.empty())
    host.input.pressNamed(m.K, m.Mods);
}

// B is a modifier bit here, while the button messages use it as the button number.
void inputMod(Host& host, connState&, const msg& m) { host.input.setModifierHeld(m.B, m.Down); }

void inputText(Host& host, connState&, const msg& m) {
  // Deleting comes before typing, so the new text replaces the old. A Del of -3 taps nothing, and
  // 70000 is cut to 65536.
  int64_t taps = std::clamp<int64_t>(m.Del, 0, kMaxBackspaces);
  for (int64_t i = 0; i < taps; i++) host.input.pressNamed("backspace", 0);
  host.input.typeString(m.S);
}

void inputZoom(Host& host, connState&, const msg& m) { host.input.zoom(m.D); }

void inputCursor(Host& host, connState&, const msg& m) {
  host.input.moveCursorNormalized(m.X, m.Y);
}

bool openApp(SystemControl& sys, std::string_view text) {
  // A C string ends at its first NUL, so the shell could otherwise be given a shorter text than
  // the one checked.
  if (text.find('\0') != std::string_view::npos) return false;
  return sys.shellOpen(std::string(text));
}

void inputOpen(Host& host, connState& c, const msg& m) {
  // Only a failed open is answered; an empty or overlong text returns before both the reply and
  // the log line.
  std::string_view app = trimSpace(m.App);
  if (app.empty() || app.size() > kMaxOpenBytes) return;
  if (!openApp(host.platform.control(), app))
    c.send({{"t", "openresult"}, {"ok", false}, {"app", std::string(app)}});
  // What was opened is the phone owner's business, not the log's.
  logf("open app");
}

void inputVitalsSub(Host& host, connState& c, const msg&) {
  startVitals(host, c);
  logf("vitals subscribed");
}

void inputVitalsUnsub(Host&, connState& c, const msg&) {
  stopVitals(c);
  logf("vitals unsubscribed");
}
