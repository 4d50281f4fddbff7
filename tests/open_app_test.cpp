// "open": trimming, the 64-byte rule, the failure reply and the log line, over a real
// sealed session.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;

// Member order counts: log is built from th.log(), so th must be declared first, and it is then
// destroyed after log.
class OpenApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns from that helper alone. The macro makes SetUp return
    // too, and GoogleTest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
    th.platform.virtualSystem().setUnknownTarget("no-such-program");
  }

  TestHost th;
  LogCapture log{th.log()};
  PhoneIdentity phone;
};

TEST_F(OpenApp, requests_openedOrRefusedAsTheShellSays) {
  // These strings must outlive the table, because a row keeps s64.c_str() as a bare pointer.
  std::string s64(64, 'a'), s65(65, 'a');
  struct Case {
    const char* what;
    std::string json;      // the whole message
    const char* opened;    // what reached the shell, or nullptr
    const char* reply;     // sent back, or nullptr
    bool logged;
  } cases[] = {
      {"a program", R"({"t":"open","app":"notepad"})", "notepad", nullptr, true},
      {"trimmed both ends", "{\"t\":\"open\",\"app\":\" \\t https://example.org/ \\u3000\\n\"}",
       "https://example.org/", nullptr, true},
      {"the shell cannot resolve it", R"({"t":"open","app":" no-such-program "})",
       "no-such-program", R"({"app":"no-such-program","ok":false,"t":"openresult"})", true},
      {"a NUL never reaches the shell", R"({"t":"open","app":"calc\u0000.exe"})", nullptr,
       "{\"app\":\"calc\\u0000.exe\",\"ok\":false,\"t\":\"openresult\"}", true},
      {"64 bytes", R"({"t":"open","app":")" + s64 + R"("})", s64.c_str(), nullptr, true},
      {"65 bytes after trimming", R"({"t":"open","app":" )" + s65 + R"( "})", nullptr, nullptr, false},
      {"only white space", R"({"t":"open","app":" \u00a0 "})", nullptr, nullptr, false},
      {"no app", R"({"t":"open"})", nullptr, nullptr, false},
  };
  // All rows share one session and one host, so opened() keeps growing and is compared with its
  // size before the row.
  auto c = connectPhone(th);
  ASSERT_TRUE(c->openSession(phone, 2));
  for (const Case& k : cases) {
    log.clear();
    size_t before = th.platform.virtualSystem().opened().size();
    ASSERT_TRUE(c->sendJSON(k.json)) << k.what;
    // The reply has to be read before the ping goes out, or it would be taken for the pong.
    if (k.reply) {
      EXPECT_EQ(c->receive(5s), k.reply) << k.what;
    }
    // The pong must be the very next message, so a row without a reply fails here if the host sent
    // one anyway.
    ASSERT_TRUE(c->send({{"t", "ping"}}));
    EXPECT_EQ(c->receive(5s), R"({"t":"pong"})") << k.what;
    auto opened = th.platform.virtualSystem().opened();
    if (k.opened) {
      // Ends the test on a wrong count, so that back() is not called on an empty list.
      ASSERT_EQ(opened.size(), before + 1) << k.what;
      EXPECT_EQ(opened.back(), k.opened) << k.what;
    } else {
      EXPECT_EQ(opened.size(), before) << k.what;
    }
    EXPECT_EQ(log.count("open app"), k.logged ? 1u : 0u) << k.what;
  }
}

}  // namespace
