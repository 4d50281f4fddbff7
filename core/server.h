#pragma once
// The TCP listener, the accept loop and one reader task per phone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.h"

class Host;
struct ServerNet;

class Server {
 public:
  static constexpr uint16_t kDefaultPort = 50808;

  explicit Server(Host& host);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the preferred port on all local addresses, or on a port the system
  // chooses when that one cannot be had. An error only when neither works.
  Status listen(uint16_t preferredPort);
  uint16_t listenPort() const { return port_; }

  // Starts the accept loop on a task of its own.
  void startAccepting();

  // Closes the listener and every connection, and waits for their tasks to finish.
  void stop();

  size_t connectionCount();

 private:
  void acceptLoop();
  void handle(uint64_t id);
  void serve(uint64_t id);

  Host& host_;
  std::unique_ptr<ServerNet> net_;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable idle_;
  uint64_t nextId_ = 1;
  size_t running_ = 0;
};
