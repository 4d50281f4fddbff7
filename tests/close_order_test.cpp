// A phone's clean-up: each service names where its step runs, and the dispatcher runs
// the steps in that order whoever registered first, the shared resets only for a phone
// that had opened a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cast/cast_service.h"
#include "core/dispatch.h"
#include "edge/edge.h"
#include "input/input_service.h"
#include "overlay/overlay.h"
#include "screenview/screenview.h"
#include "tests/support/cast_fakes.h"
#include "vitals/vitals.h"

namespace {

struct Named {
  const char* name;
  CloseStep step;
};

// The host's clean-up, in the order it must run.
const Named kHostSteps[] = {
    {"cast detach", kCastDetachStep},      {"cast scan", kCastScanStep}, {"screen view", kScreenViewCloseStep},
    {"edge", kEdgeCloseStep},              {"vitals", kVitalsCloseStep}, {"overlay reset", kOverlayResetStep},
    {"release modifiers", kReleaseModifiersStep},
};

TEST(CloseOrder, servicesSteps_runInTheHostsOrder_sharedResetsOnlyAfterASession) {
  for (bool hadSession : {true, false}) {
    Dispatcher d;
    std::vector<std::string> ran;
    // Registered backwards, and one step twice: the order is the steps', then registration.
    for (int i = static_cast<int>(std::size(kHostSteps)) - 1; i >= 0; i--) {
      const Named& n = kHostSteps[i];
      d.onClose(n.step, [&ran, &n](Conn&) { ran.push_back(n.name); });
    }
    d.onClose(kEdgeCloseStep, [&ran](Conn&) { ran.push_back("edge, second"); });
    ListeningConn phone;
    d.runCloseHooks(phone, hadSession);
    std::vector<std::string> want = {"cast detach", "cast scan", "screen view", "edge", "edge, second", "vitals"};
    if (hadSession) {
      want.push_back("overlay reset");
      want.push_back("release modifiers");
    }
    EXPECT_EQ(ran, want) << "hadSession " << hadSession;
  }
}

}  // namespace
