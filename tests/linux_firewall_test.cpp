// Reading ufw's files the way its own tools write them, and the check over a folder that
// stands for the file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/x11/firewall_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Both readers get every text, so a row about one setting also pins the other's answer when its
// line is missing. No ENABLED line reads as not enabled, and no DEFAULT_INPUT_POLICY line reads as
// dropping. Only ACCEPT turns the second answer to false.
TEST(ufwFiles, enabledAndDefaultPolicy) {
  struct Case {
    const char* text;
    bool enabled;
    bool drops;
  } cases[] = {
      {"# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n", true, true},
      {"ENABLED=no\n", false, true},
      {"#ENABLED=yes\nENABLED=no\n", false, true},
      {"ENABLED=\"yes\"\n", true, true},
      {"DEFAULT_INPUT_POLICY=\"ACCEPT\"\n", false, false},
      {"DEFAULT_INPUT_POLICY=\"DROP\"\n", false, true},
      {"DEFAULT_INPUT_POLICY=\"REJECT\"\n", false, true},
      {"", false, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ufwEnabled(k.text), k.enabled) << k.text;
    EXPECT_EQ(ufwDropsByDefault(k.text), k.drops) << k.text;
  }
}

// A port field matches as a single number, a range with a colon (50000:51000 holds 50808), a comma
// list or "any". A service name such as ssh matches nothing.
TEST(ufwFiles, rulesAllowThePort_onlyForTcpInFromAnywhere) {
  struct Case {
    const char* tuple;
    bool allows;
  } cases[] = {
      {"### tuple ### allow tcp 50808 0.0.0.0/0 any 0.0.0.0/0 in", true},
      {"### tuple ### allow any 50808 0.0.0.0/0 any 0.0.0.0/0 in", true},
      {"### tuple ### allow tcp 50000:51000 0.0.0.0/0 any 0.0.0.0/0 in", true},
      {"### tuple ### allow tcp 80,443,50808 0.0.0.0/0 any 0.0.0.0/0 in", true},
      {"### tuple ### allow tcp any 0.0.0.0/0 any 0.0.0.0/0 in", true},
      {"### tuple ### allow udp 50808 0.0.0.0/0 any 0.0.0.0/0 in", false},
      {"### tuple ### deny tcp 50808 0.0.0.0/0 any 0.0.0.0/0 in", false},
      {"### tuple ### allow tcp 50809 0.0.0.0/0 any 0.0.0.0/0 in", false},
      {"### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in", false},
      {"### tuple ### allow tcp 50808 0.0.0.0/0 any 192.168.1.5 in", false},  // one address only
      {"### tuple ### allow tcp 50808 0.0.0.0/0 any 0.0.0.0/0 out", false},
      {"### tuple ### allow tcp ssh 0.0.0.0/0 any 0.0.0.0/0 in", false},
      {"-A ufw-user-input -p tcp --dport 50808 -j ACCEPT", false},  // the tuple is what counts
      {"", false},
  };
  // The tuple sits between other lines, so it has to be found inside a whole rules file. The empty
  // row leaves a file without rules, which allows nothing.
  for (const Case& k : cases) EXPECT_EQ(ufwRulesAllow(std::string("*filter\n") + k.tuple + "\nCOMMIT\n", 50808), k.allows) << k.tuple;
}

// portAllowed has three answers: nullopt when the rules could not be read, false when they were
// read and none fits, true when one fits. A ufw that is switched off gives the same finding as no
// ufw.
TEST(LinuxFirewallCheck, ufwFiles_readableOrNot) {
  struct Case {
    const char* conf;
    const char* defaults;
    const char* rules;  // nullptr: not readable
    FirewallFinding want;
  } cases[] = {
      {nullptr, nullptr, nullptr, {FirewallFinding::Kind::none, false, std::nullopt}},
      {"ENABLED=no\n", nullptr, nullptr, {FirewallFinding::Kind::none, false, std::nullopt}},
      {"ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"DROP\"\n", nullptr, {FirewallFinding::Kind::ufw, true, std::nullopt}},
      {"ENABLED=yes\n", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n", "", {FirewallFinding::Kind::ufw, false, false}},
      {"ENABLED=yes\n", nullptr, "### tuple ### allow tcp 50808 0.0.0.0/0 any 0.0.0.0/0 in\n",
       {FirewallFinding::Kind::ufw, true, true}},
      {"ENABLED=yes\n", nullptr, "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n",
       {FirewallFinding::Kind::ufw, true, false}},
  };
  for (const Case& k : cases) {
    TempDir root;
    // A null text leaves the file absent, while "" creates an empty, readable one. That difference
    // decides between nullopt and false for portAllowed.
    auto put = [&](const char* path, const char* text) {
      if (!text) return;
      // An ofstream creates no folders, so the parents come first. The temporary stream closes at
      // the end of its statement, which puts the text on disk before the check reads it.
      std::filesystem::create_directories((root.path() / path).parent_path());
      std::ofstream(root.path() / path) << text;
    };
    put("etc/ufw/ufw.conf", k.conf);
    put("etc/default/ufw", k.defaults);
    put("etc/ufw/user.rules", k.rules);
    FirewallFinding f = makeLinuxFirewallCheck(root.str())->check(50808);
    EXPECT_EQ(f.kind, k.want.kind) << (k.conf ? k.conf : "no ufw");
    EXPECT_EQ(f.active, k.want.active) << (k.conf ? k.conf : "no ufw");
    // Compares optionals, so an unknown answer does not pass for false.
    EXPECT_EQ(f.portAllowed, k.want.portAllowed) << (k.rules ? k.rules : "rules unreadable");
  }
}

}  // namespace
