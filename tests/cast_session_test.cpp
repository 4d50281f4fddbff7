// The wireless-display session on a clock the test moves and a display topology it sets:
// refusals, the guided start, casting, the ways a session ends, the phones that follow
// it, the power request and the tray item.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cast/cast_session.h"
#include "platform/headless/headless_display.h"
#include "tests/support/cast_fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Member order matters: sessions comes last, so it is built after the display, clock, log and
// recording vectors it refers to, and destroyed before them. Its thread therefore has nothing left
// to call into once those go.
struct Sessions {
  FakeClock clock;
  HeadlessDisplay display;
  LogCapture log;
  bool miracast = true;
  // Guards keys and tray, because the session's callbacks may arrive on its runner thread while
  // the test reads.
  std::mutex mu;
  std::vector<std::pair<uint16_t, bool>> keys;
  std::vector<std::string> tray;  // "on:<name>" or "off"
  CastSessions sessions{display, clock, log, links()};

  // The callbacks capture this and look at the members when called, so a test can change miracast
  // after construction and still affect the next start.
  CastSessionLinks links() {
    CastSessionLinks l;
    l.sendKey = [this](uint16_t vk, bool up) {
      std::lock_guard<std::mutex> lk(mu);
      keys.emplace_back(vk, up);
    };
    l.miracastAvailable = [this] { return miracast; };
    // A single id has a name here. Other ids yield an empty string, and the session then shows
    // "Wireless display (Win+K)", as the tests with the default id expect.
    l.targetName = [](const std::string& id) { return id == "miracast:tv" ? std::string("Den TV") : std::string(); };
    l.trayCastUpdate = [this](bool on, const std::string& name) {
      std::lock_guard<std::mutex> lk(mu);
      tray.push_back(on ? "on:" + name : "off");
    };
    return l;
  }
  // Returns a copy taken under the lock, so a test can compare it while the session's thread goes
  // on adding entries.
  std::vector<std::string> trayCalls() {
    std::lock_guard<std::mutex> lk(mu);
    return tray;
  }
  size_t keyCount() {
    std::lock_guard<std::mutex> lk(mu);
    return keys.size();
  }
};

// The defaults describe a target without a name and a start without a chosen quality, which the
// session later reports as "auto".
msg start(std::string type, std::string id = "miracast:wink", std::string rid = "r1", std::string quality = "") {
  msg m;
  m.T = "cast.start";
  m.Target.Type = std::move(type);
  m.Target.Id = std::move(id);
  m.Rid = std::move(rid);
  m.Quality = std::move(quality);
  return m;
}

msg stop(std::string sid = "") {
  msg m;
  m.T = "cast.stop";
  m.Sid = std::move(sid);
  return m;
}

// Moves the clock a second at a time until the phone has a line with the text.
bool tickUntil(Sessions& s, ListeningConn& c, const std::string& text, int seconds = 5) {
  // The real-time wait of up to 100 ms in each round gives the runner thread a chance to act on
  // one tick before the next. With the default of 5 the loop runs six rounds, so the clock moves
  // at most 6 s.
  for (int i = 0; i <= seconds; i++) {
    if (c.waitFor(text, 100ms)) return true;
    s.clock.advance(1s);
  }
  return c.waitFor(text, 1s);
}

TEST(CastSession, refusals_answerWithTheirTextsAndChangeNothing) {
  // The three wrong types run with capable set to true, so the refusal can come from nothing but
  // the type. The last case turns this round: a right type on a machine without the capability.
  struct Case {
    const char* what;
    const char* type;
    bool capable;
    const char* reply;
    const char* log;
  } cases[] = {
      {"Chromecast", "cast", true,
       R"({"code":"unsupported","msg":"This computer can cast via Wireless display (Miracast). Chromecast casting from Windows arrives in a later update.","relaunch":false,"rid":"r1","t":"cast.err"})",
       "cast start rejected: unsupported type"},
      {"AirPlay", "airplay", true,
       R"({"code":"unsupported","msg":"This computer can cast via Wireless display (Miracast). Chromecast casting from Windows arrives in a later update.","relaunch":false,"rid":"r1","t":"cast.err"})",
       "cast start rejected: unsupported type"},
      {"unknown", "dlna", true,
       R"({"code":"unsupported","msg":"Unknown cast target type.","relaunch":false,"rid":"r1","t":"cast.err"})",
       "cast start rejected: unknown type"},
      {"no capability", "miracast", false,
       "{\"code\":\"unsupported\",\"msg\":\"This PC doesn't support Miracast \u2014 it needs a Wi-Fi adapter with "
       "Wi-Fi Direct.\",\"relaunch\":false,\"rid\":\"r1\",\"t\":\"cast.err\"}",
       "cast start rejected: no capability"},
  };
  for (const Case& c : cases) {
    // A fresh session object per case keeps the reply, key and tray counts from carrying over.
    Sessions s;
    s.miracast = c.capable;
    ListeningConn phone;
    s.sessions.castStart(phone, start(c.type));
    ASSERT_EQ(phone.count(), 1u) << c.what;
    EXPECT_EQ(phone.last(), c.reply) << c.what;
    EXPECT_TRUE(s.log.has(c.log)) << c.what;
    EXPECT_EQ(s.keyCount(), 0u) << c.what;
    EXPECT_TRUE(s.trayCalls().empty()) << c.what;
  }
}

TEST(CastSession, start_guidesThroughTheConnectPanel_thenCasts_thenEndsWhenTheOutputGoes) {
  Sessions s;
  ListeningConn phone(1), watcher(2);
  s.sessions.castAttach(watcher);
  EXPECT_EQ(watcher.count(), 0u);  // nothing runs yet
  s.sessions.castStart(phone, start("miracast", "miracast:tv", "r7", "high"));
  auto lines = phone.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The first reply carries both the phone's rid and the new sid, which ties the request to the
  // session. The second one names just the sid.
  EXPECT_EQ(lines[0], R"({"rid":"r7","sid":"s1","stage":"launching","state":"starting","t":"cast.status"})");
  EXPECT_EQ(lines[1], "{\"code\":\"nomirror\",\"msg\":\"Pick your TV in the Connect panel \u2014 it's open on your "
                      "computer.\",\"relaunch\":false,\"sid\":\"s1\",\"t\":\"cast.err\"}");
  // 0x5B is the left Windows key and 0x4B is K. K goes down and up while Windows is held, since
  // releasing Windows first would not give the Win+K shortcut that opens the Connect panel.
  EXPECT_EQ(s.keys, (std::vector<std::pair<uint16_t, bool>>{{0x5B, false}, {0x4B, false}, {0x4B, true}, {0x5B, true}}));
  EXPECT_EQ(s.trayCalls(), (std::vector<std::string>{"on:Den TV"}));
  EXPECT_TRUE(s.log.has("cast session s1: starting (launching)"));
  EXPECT_TRUE(s.log.has("cast session s1: starting (guided)"));

  ASSERT_TRUE(tickUntil(s, watcher, R"({"sid":"s1","stage":"guided","state":"starting","t":"cast.status","target":"Den TV"})"));
  // While the session is merely guiding the user, the display is not yet asked to stay on.
  EXPECT_FALSE(s.display.displayRequired());

  // A Miracast path beside another output is enough to count as casting; it need not stand first
  // or alone.
  s.display.setPaths({5, kOutputTechnologyMiracast});
  ASSERT_TRUE(tickUntil(s, watcher, R"({"sid":"s1","state":"casting","t":"cast.status","target":"Den TV"})"));
  // The power request is made on another thread, so the test waits for it instead of reading the
  // flag at once.
  EXPECT_TRUE(s.display.waitDisplayRequired(true, 5s));
  EXPECT_TRUE(s.log.has("cast session s1: casting"));
  // A phone that attaches now learns the state, with when casting began.
  ListeningConn late(3);
  s.sessions.castAttach(late);
  std::string st = late.next(0);
  // The searched text stops right after 1700000 without a comma, so the digits that follow may
  // differ with the number of ticks the test needed.
  EXPECT_NE(st.find(R"("audio":true,"path":"native","quality":"high","sid":"s1","startedAt":1700000)"), std::string::npos)
      << st;
  EXPECT_NE(st.find(R"("t":"cast.state","target":{"id":"miracast:tv","name":"Den TV","type":"miracast"}})"),
            std::string::npos)
      << st;

  // The other output stays, which shows that the session ends because the Miracast path is gone
  // and not because the list is empty.
  s.display.setPaths({5});
  ASSERT_TRUE(tickUntil(s, watcher, R"({"reason":"user","sid":"s1","state":"stopped","t":"cast.status"})"));
  EXPECT_TRUE(s.display.waitDisplayRequired(false, 5s));
  EXPECT_EQ(s.trayCalls(), (std::vector<std::string>{"on:Den TV", "off"}));
  EXPECT_TRUE(s.log.waitFor("cast session s1: stopped (user)"));
  // The phone that started it is not attached: it heard only its two replies.
  EXPECT_EQ(phone.count(), 2u);
}

TEST(CastSession, secondStart_sameTargetRejoins_otherTargetIsBusy) {
  Sessions s;
  ListeningConn a(1), b(2);
  s.sessions.castStart(a, start("miracast"));
  s.sessions.castStart(b, start("miracast"));
  // The delimiter j is needed because the target's name ends in a parenthesis followed by a quote,
  // which would close a plain raw string early.
  EXPECT_EQ(b.next(0),
            R"j({"audio":true,"path":"native","quality":"auto","sid":"s1","state":"starting","t":"cast.state","target":{"id":"miracast:wink","name":"Wireless display (Win+K)","type":"miracast"}})j");
  // Four key events are one press and release of two keys, so the rejoining phone did not open the
  // panel a second time.
  EXPECT_EQ(s.keyCount(), 4u);  // one Win+K only
  ListeningConn c(3);
  s.sessions.castStart(c, start("miracast", "miracast:other", "r9"));
  // The refusal carries the rid of the start it answers and no sid, as no session was made for it.
  EXPECT_EQ(c.next(0), R"({"code":"busy","msg":"Already casting to another screen.","relaunch":false,"rid":"r9","t":"cast.err"})");
  EXPECT_TRUE(s.log.has("cast start rejected: busy"));
  s.sessions.castStop(stop("s1"));
  EXPECT_TRUE(s.log.has("cast session s1: stopped (user)"));
}

TEST(CastSession, stop_wrongSidDoesNothing_emptySidEnds_andSidsKeepGrowing) {
  Sessions s;
  ListeningConn a(1), w(2);
  s.sessions.castAttach(w);
  s.sessions.castStart(a, start("miracast"));
  s.sessions.castStop(stop("s9"));
  EXPECT_FALSE(s.log.has("cast session s1: stopped (user)"));
  s.sessions.castStop(stop());
  EXPECT_EQ(w.last(), R"({"reason":"user","sid":"s1","state":"stopped","t":"cast.status"})");
  s.sessions.castStop(stop());  // nothing left to end
  // The count is still one, so neither the wrong sid before nor the extra stop after logged
  // another ending.
  EXPECT_EQ(s.log.count("cast session s1: stopped (user)"), 1u);
  ListeningConn b(3);
  s.sessions.castStart(b, start("miracast"));
  // Ids are not reused after a session ends. A late stop for "s1" therefore cannot hit the session
  // that follows.
  EXPECT_NE(b.next(0).find(R"("sid":"s2")"), std::string::npos);
  // Shutting down ends a running session the way a phone's stop does, with the same log text and a
  // matching "off" for the tray.
  s.sessions.castShutdown();
  EXPECT_TRUE(s.log.has("cast session s2: stopped (user)"));
  EXPECT_EQ(s.trayCalls(), (std::vector<std::string>{"on:Wireless display (Win+K)", "off", "on:Wireless display (Win+K)", "off"}));
}

TEST(CastSession, starterDetached_castGoesOn_detachedPhoneHearsNoMore) {
  Sessions s;
  ListeningConn a(1), w(2);
  s.sessions.castAttach(a);
  s.sessions.castAttach(w);
  s.sessions.castStart(a, start("miracast"));
  ASSERT_TRUE(tickUntil(s, a, R"("stage":"guided")"));  // attached, it hears the statuses
  s.sessions.castDetach(a);  // what its connection's clean-up does when it leaves
  EXPECT_EQ(s.sessions.attached(), 1u);
  // Taken after the detach, so a single further line to this phone would make the last comparison
  // fail.
  size_t had = a.count();
  s.display.setPaths({kOutputTechnologyMiracast});
  ASSERT_TRUE(tickUntil(s, w, R"j({"sid":"s1","state":"casting","t":"cast.status","target":"Wireless display (Win+K)"})j"));
  EXPECT_FALSE(s.log.has("cast session s1: stopped (user)"));
  s.sessions.castStop(stop("s1"));
  EXPECT_EQ(w.last(), R"({"reason":"user","sid":"s1","state":"stopped","t":"cast.status"})");
  // Every broadcast w heard went to each attached phone in the same round.
  EXPECT_EQ(a.count(), had);
}

TEST(CastSession, noOutputWithinTwoMinutes_endsOnTheFirstTickAfter) {
  Sessions s;
  ListeningConn a(1), w(2);
  s.sessions.castAttach(w);
  // Read before the start while the clock stands still, so it equals the session's start time and
  // the limits below can be measured from it.
  Clock::Mono started = s.clock.monoNow();
  s.sessions.castStart(a, start("miracast"));
  // Once the runner ticks, one leap lands on its tick 119 s after the start, whenever
  // its thread got going.
  ASSERT_TRUE(tickUntil(s, w, R"("state":"starting")"));
  // The ticks already spent are subtracted. If the clock has moved 2 s so far, this advances it by
  // 117 s.
  s.clock.advance(started + 119s - s.clock.monoNow());
  ASSERT_TRUE(s.clock.settle());
  EXPECT_NE(w.last().find(R"("stage":"guided","state":"starting")"), std::string::npos) << w.last();
  EXPECT_FALSE(s.log.has("cast session s1: stopped (user)"));
  // The next tick, half a second past the limit, ends it: not one later.
  size_t had = w.count();
  // The clock stands at 119 s, so this moves it by 1.5 s, just past the two-minute limit.
  s.clock.advance(started + 120500ms - s.clock.monoNow());
  EXPECT_EQ(w.next(had), R"({"reason":"user","sid":"s1","state":"stopped","t":"cast.status"})");
  EXPECT_TRUE(s.log.waitFor("cast session s1: stopped (user)"));
}

TEST(CastSession, unreadableTopology_keepsTheSession_andIsLoggedOnce) {
  Sessions s;
  ListeningConn a(1), w(2);
  s.sessions.castAttach(w);
  // Set before the start, so the runner finds the Miracast path as soon as it looks.
  s.display.setPaths({kOutputTechnologyMiracast});
  s.sessions.castStart(a, start("miracast"));
  ASSERT_TRUE(tickUntil(s, w, R"("state":"casting")"));
  s.display.setSizesResult(31);
  size_t had = w.count();
  const char* casting = R"j({"sid":"s1","state":"casting","t":"cast.status","target":"Wireless display (Win+K)"})j";
  // Two ticks that cannot read it: each still tells the phones the session casts.
  s.clock.advance(1s);
  // Waiting for the line of this tick before advancing again keeps the two failing ticks apart.
  EXPECT_EQ(w.next(had), casting);
  s.clock.advance(1s);
  EXPECT_EQ(w.next(had + 1), casting);
  EXPECT_EQ(s.log.count("cast topology query failed"), 1u);
  EXPECT_TRUE(s.display.waitDisplayRequired(true, 5s));  // held by a thread of its own
  // Stopping the sessions must also release the power request, or the display would be kept on
  // with no cast running.
  s.sessions.stop();
  EXPECT_TRUE(s.display.waitDisplayRequired(false, 5s));
}

TEST(CastSession, topologyChangingBetweenTheCalls_isAskedAgain_atMostThreeTimes) {
  Sessions s;
  s.display.setPaths({kOutputTechnologyMiracast});
  s.display.queueQueryResult(kDisplayInsufficientBuffer);
  // The first value says whether a Miracast path is active, the second whether the topology could
  // be read. One failed query is followed by another that succeeds.
  EXPECT_EQ(s.sessions.miracastPathActive(), std::make_pair(true, true));
  // Three queued failures use up the three tries. A fourth would have found the path and returned
  // true for both.
  for (int i = 0; i < 3; i++) s.display.queueQueryResult(kDisplayInsufficientBuffer);
  EXPECT_EQ(s.sessions.miracastPathActive(), std::make_pair(false, false));
  s.display.setPaths({});
  // No Miracast path in a readable topology differs from the unreadable one above: the second
  // value is true, so a caller can trust the "not active" and end the session.
  EXPECT_EQ(s.sessions.miracastPathActive(), std::make_pair(false, true));
}

}  // namespace

namespace {

// Quit stops the sessions while phones are still connected: a "cast.start" arriving then
// must start nothing that would live on after the host stopped.
TEST(CastSession, startAfterStop_startsNoRunnerNoPowerRequestNoPanel) {
  Sessions s;
  s.sessions.stop();
  ListeningConn phone;
  s.sessions.castStart(phone, start("miracast"));
  // A session would be found casting on its first tick.
  s.display.setPaths({kOutputTechnologyMiracast});
  // Three ticks give a runner, had one been started, time to find the path and ask for the
  // display.
  for (int i = 0; i < 3; i++) s.clock.advance(1s);
  // The phone gets no reply at all, not even a refusal.
  EXPECT_EQ(phone.count(), 0u) << phone.last();
  EXPECT_EQ(s.keyCount(), 0u) << "the Connect panel opened";
  EXPECT_TRUE(s.trayCalls().empty());
  EXPECT_FALSE(s.display.displayRequired());
}

}  // namespace
