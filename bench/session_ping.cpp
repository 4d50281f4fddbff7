// A paired phone's sealed pings, for scripts that measure the host under load: opens a
// session with a stored phone identity, then for each number N read from standard input
// sends N pings one after the other and prints their round trips in microseconds on one
// line. Exits when standard input ends or the session breaks.
//   solvaray-session-ping HOST:PORT IDENTITY-FILE
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/phone/phone.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: solvaray-session-ping HOST:PORT IDENTITY-FILE\n");
    return 2;
  }
  auto addr = parsePhoneAddress(argv[1]);
  auto id = loadPhoneIdentity(argv[2]);
  if (!addr || !id) {
    std::fprintf(stderr, "solvaray-session-ping: bad address or identity\n");
    return 1;
  }
  auto conn = PhoneConn::connect(addr->host, addr->port, std::chrono::seconds(5));
  if (!conn || !(*conn)->openSession(*id, 2)) {
    std::fprintf(stderr, "solvaray-session-ping: no session\n");
    return 1;
  }
  PhoneConn& c = **conn;
  std::printf("open\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    int n = std::atoi(line.c_str());
    std::string out;
    for (int i = 0; i < n; i++) {
      auto t0 = std::chrono::steady_clock::now();
      if (!c.send({{"t", "ping"}})) return 1;
      auto reply = c.receive(std::chrono::seconds(10));
      if (!reply) return 1;
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
      out += std::to_string(us.count()) + " ";
    }
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
  }
  return 0;
}
