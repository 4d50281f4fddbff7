#pragma once
// The computer's network addresses, which Asio cannot list. Each backend provides
// listNetInterfaces; portable code takes it as a function object so tests can fake it.
#include <functional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "base/result.h"

// One address of an interface that is up and is not a loopback interface.
struct IfaceAddress {
  std::string iface;  // the interface's name as the system shows it, UTF-8
  asio::ip::address address;
  int prefixLength = 0;
};

using InterfaceLister = std::function<Result<std::vector<IfaceAddress>>()>;

// Every address of every up, non-loopback interface; an error when the list cannot be read.
Result<std::vector<IfaceAddress>> listNetInterfaces();
