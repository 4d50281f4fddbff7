#include "core/dispatch.h"

#include <array>
#include <string_view>

#include "clipboard/clip_routes.h"
#include "core/conn.h"
#include "core/host.h"
#include "core/log.h"
#include "core/msg.h"
#include "input/input_routes.h"

namespace {

using Handler = void (*)(Host&, connState&, const msg&);

struct Route {
  std::string_view type;
  Handler handler;
};

void onHello(Host& host, connState& c, const msg& m) {
  c.version = m.V;
  logf("Hello from %s", m.Name.c_str());
  host.notes.setupNotePhoneNamed(m.Name);

  Result<std::string> name = host.platform.system().hostName();
  OutMap hi = {{"t", "hi"},
               {"v", 2},
               {"name", name ? *name : std::string()},
               {"os", "windows"},
               {"cast", 1},
               {"tv", 1}};

  if (m.SV != 0) {
    sv1State::SessionOffer offer;
    {
      std::lock_guard<std::mutex> lk(c.mu);
      offer = c.sv1.beginSession(*host.identity, m.Tag, m.N, m.EPK);
    }
    if (!offer.accepted) {
      c.send(offer.fields);
      return;
    }
    for (auto& [k, v] : offer.fields) hi[k] = v;
    c.send(hi);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(c.mu);
    c.sv1.markLegacy();
  }
  host.trayLegacyPhone(m.Name);
  logf("SV1: %s connected without SV1 — refusing input until it pairs", m.Name.c_str());
  hi["sv"] = 1;
  hi["hid"] = host.hostId();
  c.send(hi);
}

void onPing(Host&, connState& c, const msg&) { c.send({{"t", "pong"}}); }

// Types that work at every protocol version.
constexpr std::array kBasic = {
    Route{"hello", onHello},
    Route{"ping", onPing},
    Route{"mm", inputMouseMove},
    Route{"mb", inputMouseButton},
    Route{"mc", inputMouseClick},
    Route{"sc", inputScroll},
    Route{"cc", inputConsumer},
    Route{"key", inputKey},
    Route{"mod", inputMod},
    Route{"text", inputText},
    Route{"zoom", inputZoom},
};

// Types for phones that announced protocol version 2 or more.
constexpr std::array kExtended = {
    Route{"open", inputOpen},
    Route{"ovl.cursor", inputCursor},
    Route{"clip.get", clipGet},
    Route{"clip.set", clipSet},
    Route{"clip.file.push", clipFilePush},
    Route{"clip.file.chunk", clipFileChunk_},
    Route{"clip.file.done", clipFileDone},
    Route{"clip.file.pull", clipFilePull},
    Route{"vitals.sub", inputVitalsSub},
    Route{"vitals.unsub", inputVitalsUnsub},
};

template <size_t N>
Handler find(const std::array<Route, N>& table, std::string_view type) {
  for (const Route& r : table)
    if (r.type == type) return r.handler;
  return nullptr;
}

}  // namespace

void dispatch(Host& host, connState& c, const msg& m) {
  if (!sv1IsOpen(c) && m.T != "hello" && m.T != "ping") {
    logf("SV1: dropped a message from an unauthenticated connection");
    return;
  }
  host.telemetry.maybeArrival(m.T);
  Handler h = find(kBasic, m.T);
  if (!h && c.version >= 2) h = find(kExtended, m.T);
  if (h) h(host, c, m);
}
