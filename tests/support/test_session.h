#pragma once
// A phone connected to a test host, and one paired with it, for protocol tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/test_host.h"
#include "tools/phone/phone.h"

inline std::unique_ptr<PhoneConn> connectPhone(TestHost& th) {
  auto c = PhoneConn::connect("127.0.0.1", th.port(), std::chrono::seconds(5));
  EXPECT_TRUE(c);
  if (!c) return nullptr;
  (*c)->setReplyTimeout(std::chrono::seconds(5));
  return std::move(*c);
}

// Pairs the phone with the code the host shows; use under ASSERT_NO_FATAL_FAILURE.
inline void pairPhone(TestHost& th, PhoneConn& c, PhoneIdentity& phone) {
  auto start = c.beginPairing(phone);
  ASSERT_TRUE(start && start->accepted());
  auto end = c.confirmPairing(phone, *start, th.shownPairingCode());
  ASSERT_TRUE(end && end->accepted());
}

// Starts the host and pairs a new phone with it, on a connection closed at return; use
// under ASSERT_NO_FATAL_FAILURE.
inline void startAndPair(TestHost& th, PhoneIdentity& phone) {
  ASSERT_TRUE(th.start());
  auto id = newPhoneIdentity("Test Phone");
  ASSERT_TRUE(id);
  phone = std::move(*id);
  auto c = connectPhone(th);
  ASSERT_TRUE(c);
  ASSERT_NO_FATAL_FAILURE(pairPhone(th, *c, phone));
}
