#pragma once
// What the load programs share: a phone paired with a host in the same process, its
// session open, and the percentiles they report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "tests/support/test_host.h"
#include "tools/phone/phone.h"

// Null, said on standard error, when the session could not be opened.
inline std::unique_ptr<PhoneConn> benchSession(HostProbe& host, PhoneIdentity& phone) {
  auto c = PhoneConn::connect("127.0.0.1", host.listenPort(), std::chrono::seconds(5));
  std::unique_ptr<PhoneConn> conn = c ? std::move(*c) : nullptr;
  if (conn) {
    conn->setReplyTimeout(std::chrono::seconds(30));
    auto start = conn->beginPairing(phone);
    if (start && conn->confirmPairing(phone, *start, host.pairing.live()) && conn->openSession(phone)) return conn;
  }
  std::fprintf(stderr, "could not open a session\n");
  return nullptr;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}
