/*
 * Checks what the platform reports about folders, environment variables and the host name. The
 * first two tests make the platform before they set the variables, so the answers must come from
 * the environment as it is at the call.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/platform.h"

namespace {

TEST(Win32Platform, folders_followTheUserEnvironment) {
  auto p = makePlatform();
  SetEnvironmentVariableW(L"AppData", L"C:\\Users\\t\\AppData\\Roaming");
  SetEnvironmentVariableW(L"LocalAppData", L"C:\\Users\\t\\AppData\\Local");
  // The wide é must come back as the UTF-8 bytes C3 A9, and the downloads folder is expected
  // directly under this profile.
  SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\t\xE9");
  EXPECT_EQ(p->folders().roamingConfig(), "C:\\Users\\t\\AppData\\Roaming");
  EXPECT_EQ(p->folders().localCache(), "C:\\Users\\t\\AppData\\Local");
  EXPECT_EQ(p->folders().home(), "C:\\Users\\t\xC3\xA9");
  EXPECT_EQ(p->folders().downloads(), "C:\\Users\\t\xC3\xA9\\Downloads");
  EXPECT_FALSE(p->folders().temp().empty());
}

TEST(Win32Platform, env_distinguishesUnsetFromEmpty) {
  auto p = makePlatform();
  SetEnvironmentVariableW(L"SOLVARAY_PROBE", L"v\x263A");
  EXPECT_EQ(p->system().env("SOLVARAY_PROBE"), "v\xE2\x98\xBA");
  // A null value removes the variable instead of emptying it, so the answer must be nullopt and
  // not an empty string.
  SetEnvironmentVariableW(L"SOLVARAY_PROBE", nullptr);
  EXPECT_EQ(p->system().env("SOLVARAY_PROBE"), std::nullopt);
}

TEST(Win32Platform, hostName_isReadable) {
  auto p = makePlatform();
  auto name = p->system().hostName();
  ASSERT_TRUE(name) << name.error().text;
  EXPECT_FALSE(name->empty());
}

}  // namespace
