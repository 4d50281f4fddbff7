#pragma once
// The TCP listener, the accept loop, one reader per phone and the watch over stalled
// writers. What a connection does with its lines is the host's business (serve).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/result.h"
#include "base/worker.h"
#include "core/conn.h"
#include "core/reader.h"
#include "wire/framing.h"

struct ServerNet;
struct ServerConn;

class Server {
 public:
  // Runs on the connection's reader; returns when the connection is finished and cleaned up.
  using Serve = std::function<void(connState& c, ConnInput& in)>;

  Server(Log& log, Clock& clock, ConnLimits limits, Serve serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the preferred port on all local addresses, or on a port the system
  // chooses when that one cannot be had. An error only when neither works.
  Status listen(uint16_t preferredPort);
  uint16_t listenPort() const { return port_; }

  // Starts the accept loop and the stall watch.
  void startAccepting();

  // Closes the listener and every connection, and waits for all their tasks.
  void stop();

  size_t connectionCount();
  // Connections whose session is not open, closing ones included.
  size_t unauthCount();

 private:
  void acceptLoop(const StopSignal& stop);
  void watchLoop(const StopSignal& stop);
  void serveOne(const std::shared_ptr<ServerConn>& sc);
  void reapFinished();
  void makeRoom();

  Log& log_;
  Clock& clock_;
  const ConnLimits limits_;
  Serve serve_;
  ClosingLog closings_;
  std::unique_ptr<ServerNet> net_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::shared_ptr<ServerConn>> conns_;  // in the order they came
  std::condition_variable ended_;  // a reader left conns_
  std::vector<std::shared_ptr<ServerConn>> finished_;  // readers done, to be joined
  Worker acceptor_;
  Worker watch_;
};
