// A phone that said protocol 1 in its hello gets none of the protocol-2 features: every such
// message is ignored in silence. One row per type; each row's message, from a protocol-2
// phone, shows whether the probe can see it at all.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

// Everything a message could change that a test can look at, short of the phone's replies.
struct Observed {
  std::vector<std::string> log;
  size_t injected = 0;
  size_t warps = 0;
  Input::Point cursor{};
  uint64_t overlayUpdates = 0;
  std::optional<std::string> clipboard;
  size_t opened = 0;
  size_t views = 0;
  size_t watchers = 0;
  size_t pushers = 0;

  static Observed of(TestHost& th, const LogCapture& log) {
    Observed o;
    o.log = log.lines();
    HeadlessInput& in = th.platform.virtualInput();
    o.injected = in.journal().size();
    o.warps = in.warps().size();
    o.cursor = in.cursor();
    o.overlayUpdates = th.platform.virtualOverlay().updates();
    o.clipboard = th.platform.virtualClipboard().currentText();
    o.opened = th.platform.virtualSystem().opened().size();
    o.views = th.host->service<ScreenViewService>().views();
    o.watchers = th.host->service<EdgeService>().watchers();
    o.pushers = th.host->service<VitalsService>().pushers();
    return o;
  }
  // As text, so a difference shows in the failure.
  std::string str() const {
    std::string s;
    for (const std::string& l : log) s += "log: " + l + "\n";
    s += "injected " + std::to_string(injected) + ", warps " + std::to_string(warps) + ", cursor " +
         std::to_string(cursor.x) + "," + std::to_string(cursor.y) + ", overlay updates " +
         std::to_string(overlayUpdates) + ", clipboard " + clipboard.value_or("(none)") + ", opened " +
         std::to_string(opened) + ", views " + std::to_string(views) + ", edge watchers " + std::to_string(watchers) +
         ", vitals pushers " + std::to_string(pushers);
    return s;
  }
};

// Sends the message and a ping; the lines that came before the pong (none, when the pong
// did not come either, is told by `ponged`).
std::vector<std::string> sendThenPing(PhoneConn& c, const OutMap& m, bool* ponged) {
  std::vector<std::string> before;
  *ponged = false;
  if (!c.send(m) || !c.send({{"t", "ping"}})) return before;
  for (int i = 0; i < 20; i++) {
    auto line = c.receive(5s);
    if (!line) break;
    if (*line == R"({"t":"pong"})") {
      *ponged = true;
      break;
    }
    before.push_back(*line);
  }
  return before;
}

struct Row {
  OutMap message;
  bool protocol2Shows;  // the same message from a protocol-2 phone, fresh, changes what is seen
};

TEST(Protocol1Phone, everyProtocol2Message_changesNothing_andIsNotAnswered) {
  const Row rows[] = {
      {{{"t", "open"}, {"app", "notepad"}}, true},
      {{{"t", "tv.sub"}, {"w", 64}, {"h", 64}}, true},
      {{{"t", "tv.unsub"}}, false},
      {{{"t", "tv.pan"}, {"dx", 0.1}, {"dy", 0.1}}, false},
      {{{"t", "tv.zoom"}, {"z", 2.0}}, false},
      {{{"t", "tv.point"}, {"x", 0.5}, {"y", 0.5}, {"sq", 0}}, false},
      {{{"t", "tv.follow"}, {"f", "off"}}, false},
      {{{"t", "ovl.mode"}, {"m", "pointer"}, {"rf", 0.12}, {"dim", 0}}, true},
      {{{"t", "ovl.move"}, {"x", 0.5}, {"y", 0.5}}, false},
      {{{"t", "ovl.ink"}, {"x", 0.5}, {"y", 0.5}, {"p", "down"}}, false},
      {{{"t", "ovl.clear"}}, false},
      {{{"t", "ovl.timer"}, {"on", true}, {"secs", 60}, {"warn", false}}, false},
      {{{"t", "ovl.cursor"}, {"x", 0.25}, {"y", 0.25}}, true},
      {{{"t", "edge.arm"}, {"sides", OutList{"left"}}}, true},
      {{{"t", "edge.disarm"}}, false},
      {{{"t", "edge.enter"}, {"from", "right"}, {"y", 0.5}}, true},
      {{{"t", "edge.release"}, {"to", "left"}, {"y", 0.25}}, true},
      {{{"t", "clip.get"}, {"id", 1}}, true},
      {{{"t", "clip.set"}, {"s", "from a phone"}}, true},
      {{{"t", "clip.file.push"}, {"id", "f1"}, {"name", "a.txt"}, {"size", 1}}, true},
      {{{"t", "clip.file.chunk"}, {"id", "f1"}, {"seq", 0}, {"data", "QQ=="}}, false},
      {{{"t", "clip.file.done"}, {"id", "f1"}}, false},
      {{{"t", "clip.file.pull"}, {"id", "f1"}}, true},
      {{{"t", "vitals.sub"}}, true},
      {{{"t", "vitals.unsub"}}, true},
      {{{"t", "cast.scan.sub"}}, true},
      {{{"t", "cast.scan.unsub"}}, false},
      {{{"t", "cast.start"}, {"rid", "r1"}, {"target", OutMap{{"id", "miracast:wink"}, {"type", "miracast"}}}}, true},
      {{{"t", "cast.stop"}, {"sid", "s1"}}, false},
      {{{"t", "cast.reach"}, {"addr", "127.0.0.1"}, {"port", 9}, {"rid", "r2"}}, true},
      {{{"t", "cast.pin"}}, false},
      {{{"t", "cast.volume"}}, false},
      {{{"t", "cast.display"}}, false},
      {{{"t", "cast.quality"}}, false},
      {{{"t", "prox.arm"}}, false},
      {{{"t", "prox.disarm"}}, false},
  };
  for (const Row& row : rows) {
    const std::string type = std::get<std::string>(row.message.at("t").v);
    SCOPED_TRACE(type);
    TestHost th;
    LogCapture log{th.log()};
    PhoneIdentity phone;
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    // Lines the host logs on its own after the start, which must not land in a snapshot: the
    // pairing connection's end and the first probe of the cast capability.
    ASSERT_TRUE(log.waitFor("Phone disconnected."));
    ASSERT_TRUE(eventually([&] {
      for (const std::string& l : log.lines())
        if (l.rfind("cast miracast capability", 0) == 0) return true;
      return false;
    }));

    // The reader logs the session's opening after its reply; a ping waits that out.
    bool ponged = false;
    auto old = connectPhone(th);
    ASSERT_TRUE(old && old->openSession(phone, 1));
    ASSERT_TRUE(old->send({{"t", "ping"}}));
    ASSERT_EQ(old->receive(5s), R"({"t":"pong"})");
    Observed was = Observed::of(th, log);
    EXPECT_EQ(sendThenPing(*old, row.message, &ponged), std::vector<std::string>{});
    EXPECT_TRUE(ponged);
    EXPECT_EQ(Observed::of(th, log).str(), was.str()) << "a protocol-1 phone changed something";

    if (!row.protocol2Shows) continue;
    auto cur = connectPhone(th);
    ASSERT_TRUE(cur && cur->openSession(phone, 2));
    ASSERT_TRUE(cur->send({{"t", "ping"}}));
    ASSERT_EQ(cur->receive(5s), R"({"t":"pong"})");
    was = Observed::of(th, log);
    auto replies = sendThenPing(*cur, row.message, &ponged);
    EXPECT_TRUE(ponged);
    // Some effects come from a task of the message's own; the probe must see them in time.
    bool seen = !replies.empty() || eventually([&] { return Observed::of(th, log).str() != was.str(); }, 3s);
    EXPECT_TRUE(seen) << "the probe cannot tell this message's effect even from a protocol-2 phone";
  }
}

}  // namespace
