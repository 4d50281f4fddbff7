// Edge handoff: which armed side the pointer touches and where enter and release put it,
// as tables; then the watcher over a real session on the virtual desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "edge/edge.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
// Columns run from 0 to 1919 and rows from 0 to 1079, so the right and bottom edges lie one below
// the size.
constexpr Screen::Size kFullHD{1920, 1080};

// In a corner two armed sides touch at once, and a fixed order picks one: left comes before top,
// and right before bottom. The order does not depend on how the set was filled.
TEST(EdgeSides, touchedSide_cases) {
  using S = std::set<std::string>;
  struct Case {
    const char* what;
    S sides;
    Input::Point cursor;
    std::optional<std::string> want;
  } cases[] = {
      {"left edge", S{"left"}, {0, 540}, "left"},
      {"left, not armed", S{"right"}, {0, 540}, std::nullopt},
      {"right is the last column", S{"right"}, {1919, 5}, "right"},
      {"one short of the right", S{"right"}, {1918, 5}, std::nullopt},
      {"bottom is the last row", S{"bottom"}, {480, 1079}, "bottom"},
      {"top", S{"top", "bottom"}, {7, 0}, "top"},
      {"corner: left before top", S{"top", "left"}, {0, 0}, "left"},
      {"corner: right before bottom", S{"bottom", "right"}, {1919, 1079}, "right"},
      {"beyond the screen counts", S{"left"}, {-40, 10}, "left"},
      {"unknown texts never match", S{"north", "LEFT"}, {0, 0}, std::nullopt},
      {"inside", S{"left", "right", "top", "bottom"}, {960, 540}, std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(touchedSide(k.sides, k.cursor, kFullHD), k.want) << k.what;
}

// The fraction runs along the side: down the height for left and right, across the width for top
// and bottom. So 0.25 gives row 270 on the left but column 480 at the bottom. A side that is not
// known gives the middle of the screen, whatever the fraction and inset.
TEST(EdgeSides, positions_enterOnTheEdge_releaseFourInside) {
  struct Case {
    std::string side;
    double y;
    // Distance from the edge towards the inside: right with 4 gives 1919 - 4 = 1915. Entering uses
    // 0 and release uses 4.
    int32_t inset;
    Input::Point want;
  } cases[] = {
      {"right", 0.5, 0, {1919, 540}}, {"left", 0.25, 0, {0, 270}},  {"top", 0.5, 0, {960, 0}},
      {"bottom", 0.25, 0, {480, 1079}}, {"middle", 0.1, 0, {960, 540}}, {"left", 0.25, 4, {4, 270}},
      {"right", 0.5, 4, {1915, 540}}, {"top", 0.5, 4, {960, 4}},   {"bottom", 1, 4, {1920, 1075}},
      {"", 0.3, 4, {960, 540}},
      // Fractions are not limited; far ones stop at the end of the range instead of overflowing.
      {"left", 1e300, 0, {0, 2147483647}}, {"top", -1e300, 0, {-2147483647 - 1, 0}},
  };
  for (const Case& k : cases) EXPECT_EQ(edgePosition(k.side, k.y, kFullHD, k.inset), k.want) << k.side << k.y;
}

class EdgeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    c = connectPhone(th);
    ASSERT_TRUE(c->openSession(phone, 2));
    // Starts in the middle, away from all four sides, so arming alone reports nothing.
    desk().placeCursor(960, 540);
  }
  HeadlessInput& desk() { return th.platform.virtualInput(); }
  // Once the watcher has looked at the pointer as it is, the next message is the pong:
  // nothing was sent, not even late.
  void expectQuiet() {
    // The settling has to come before the ping; otherwise a message the watcher was about to send
    // could arrive after the pong and go unnoticed.
    ASSERT_TRUE(clock.settle());
    ASSERT_TRUE(c->send({{"t", "ping"}}));
    EXPECT_EQ(c->receive(5s), R"({"t":"pong"})");
  }
  EdgeService& edge() { return th.host->service<EdgeService>(); }

  // Declared before the host, which keeps a pointer to it, so the clock is built first and
  // outlives the host.
  WatchedClock clock;
  TestHost th{0, &clock};
  PhoneIdentity phone;
  std::unique_ptr<PhoneConn> c;
};

TEST_F(EdgeSession, armedLeft_touchOnce_staySilent_leaveCancels) {
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left"}}}));
  // Arming is not answered, so the watcher count is what shows that the message was handled.
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 1; }));
  desk().placeCursor(0, 540);
  // The y value is the place along the side: row 540 of 1080 gives 0.5.
  EXPECT_EQ(c->receive(5s), R"({"side":"left","t":"edge","y":0.5})");
  // Resting on a side that was already reported must not report it again.
  ASSERT_NO_FATAL_FAILURE(expectQuiet());
  desk().placeCursor(300, 540);
  EXPECT_EQ(c->receive(5s), R"({"t":"edge.cancel"})");
  ASSERT_NO_FATAL_FAILURE(expectQuiet());
}

// A new watcher has reported nothing, so the side the pointer rests on is news to it.
TEST_F(EdgeSession, disarmThenArmAgain_whileResting_sendsAFreshEdge) {
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left"}}}));
  // No wait for the watcher is needed here: whether the pointer arrives before or after it starts,
  // the first look finds the left side touched.
  desk().placeCursor(0, 270);
  EXPECT_EQ(c->receive(5s), R"({"side":"left","t":"edge","y":0.25})");
  ASSERT_TRUE(c->send({{"t", "edge.disarm"}}));
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 0; }));
  ASSERT_NO_FATAL_FAILURE(expectQuiet());  // disarming cancels nothing
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left"}}}));
  EXPECT_EQ(c->receive(5s), R"({"side":"left","t":"edge","y":0.25})");
  ASSERT_NO_FATAL_FAILURE(expectQuiet());
}

// The pointer starts in a corner where both armed sides touch, and only left is reported. Arming
// other sides then takes that report back although the pointer has not moved.
TEST_F(EdgeSession, rearmWhileOnAReportedSide_cancels_cornerThenBottom) {
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left", "top"}}}));
  desk().placeCursor(0, 0);
  EXPECT_EQ(c->receive(5s), R"({"side":"left","t":"edge","y":0})");
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"right", "bottom"}}}));
  EXPECT_EQ(c->receive(5s), R"({"t":"edge.cancel"})");
  // Arming again replaces the phone's watcher instead of adding a second one.
  EXPECT_EQ(edge().watchers(), 1u);
  desk().placeCursor(480, 1079);
  EXPECT_EQ(c->receive(5s), R"({"side":"bottom","t":"edge","y":0.25})");
  // Straight to another armed side: no cancel in between.
  desk().placeCursor(1919, 1079);
  // This corner touches both armed sides and right wins over bottom. The place is now measured
  // down the height: 1079 / 1080 = 0.99907.
  EXPECT_EQ(c->receive(5s), R"({"side":"right","t":"edge","y":0.9990740740740741})");
}

TEST_F(EdgeSession, enterAndRelease_movePointer_releaseAndEmptyArmEndTheWatcher) {
  ASSERT_TRUE(c->send({{"t", "edge.enter"}, {"from", "right"}, {"y", 0.5}}));
  // Entering is not answered either, so the test polls the pointer: the last column, and row 0.5 *
  // 1080 = 540.
  ASSERT_TRUE(eventually([&] { return desk().cursor() == Input::Point{1919, 540}; }));
  EXPECT_EQ(edge().watchers(), 0u);  // entering starts no watcher
  ASSERT_TRUE(c->send({{"t", "edge.enter"}, {"from", "nowhere"}, {"y", 0.5}}));
  // An unknown side is not ignored: it moves the pointer to the middle.
  ASSERT_TRUE(eventually([&] { return desk().cursor() == Input::Point{960, 540}; }));

  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left"}}}));
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 1; }));
  ASSERT_TRUE(c->send({{"t", "edge.release"}, {"to", "left"}, {"y", 0.25}}));
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 0; }));
  // Read without waiting, so the release must have moved the pointer by the time the watcher count
  // is zero. It lands 4 columns inside, at row 0.25 * 1080 = 270.
  EXPECT_EQ(desk().cursor(), (Input::Point{4, 270}));

  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"left"}}}));
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 1; }));
  // An empty list of sides ends the watcher just as disarming does, and the phone can arm again
  // afterwards.
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{}}}));
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 0; }));
  ASSERT_TRUE(c->send({{"t", "edge.arm"}, {"sides", OutList{"top"}}}));
  ASSERT_TRUE(eventually([&] { return edge().watchers() == 1; }));
  // The phone leaves without disarming; closing the connection alone must end its watcher.
  c->close();
  EXPECT_TRUE(eventually([&] { return edge().watchers() == 0; }));
}

}  // namespace
