#include "core/reader.h"

#include "core/conn.h"
#include "core/dispatch.h"
#include "core/handshake.h"
#include "core/line_budget.h"
#include "core/spine.h"
#include "trust/pairing_code.h"

namespace {
constexpr size_t kFreeLine = 4096;
}  // namespace

void serveConnection(Spine& host, connState& c, const LineReader::ReadFn& read) {
  host.log.logf("Phone connected: %s", c.peer().c_str());
  host.desktop.phoneReached();

  // Until its session opens a phone draws on the host-wide allowance for unfinished lines.
  size_t charged = 0;
  bool open = false;
  LineReader reader(read, [&](size_t held) {
    if (!open && c.isOpen()) {
      open = true;
      host.unauthLines.update(charged, 0);
    }
    if (open) return true;
    // Handshake lines are a few hundred bytes: they never draw on it, so a flood that took
    // it all still leaves room for a new phone to pair.
    return host.unauthLines.update(charged, held <= kFreeLine ? 0 : held);
  });

  std::string_view line;
  std::string opened;
  bool sealedFailure = false;
  LineReader::Status st;
  while ((st = reader.next(line)) == LineReader::Status::Line) {
    if (c.isOpen()) {
      Result<std::string> r = c.openLine(line);
      if (!r) {
        // A line that does not open ends the session: the phone must start a new one.
        host.log.logf("SV1: sealed line failed to open — closing");
        sealedFailure = true;
        break;
      }
      opened = std::move(*r);
      line = opened;
    }
    std::optional<msg> m = decodeMsg(line);
    if (!m) continue;
    if (handleHandshake(host, c, *m)) continue;
    dispatch(host, c, *m);
  }
  host.unauthLines.update(charged, 0);
  if (st == LineReader::Status::Refused) c.close("unauthenticated lines over the host's allowance");

  if (!sealedFailure) {
    bool pairing = c.withChannel([](sv1State& sv1) { return sv1.isPairing(); });
    if (pairing && !host.pairing.live().empty())
      host.pairing.endedByPhone("The phone disconnected before pairing finished", "phone disconnected mid-pairing");
  }
  host.desktop.connectionEnded();
  if (!sealedFailure) host.log.logf("Phone disconnected.");
  host.routes.runCloseHooks(c, c.isOpen());
}
