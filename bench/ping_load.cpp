// Load against a running host: N phones connect at once, each sends K pings in windows
// and waits for every pong. Prints the wall time and whether every pong arrived.
//   solvaray-ping-load [port] [connections] [pings]
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using asio::ip::tcp;

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 50808;
  int conns = argc > 2 ? std::atoi(argv[2]) : 200;
  int pings = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int window = 50;
  std::atomic<long> pongs{0};
  std::atomic<int> failed{0};

  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < conns; c++) {
    threads.emplace_back([&] {
      try {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
        s.set_option(tcp::no_delay(true));
        std::string batch;
        // Each line is 13 bytes with its newline, so the first n * 13 bytes of the batch are
        // exactly n whole pings.
        for (int i = 0; i < window; i++) batch += "{\"t\":\"ping\"}\n";
        asio::streambuf in;
        int sent = 0, got = 0;
        while (got < pings) {
          // Refills as soon as fewer than 50 pongs are outstanding, so up to 99 can be: after 50
          // sent and 1 received, 49 are open and 50 more go out.
          if (sent - got < window && sent < pings) {
            int n = std::min(window, pings - sent);
            asio::write(s, asio::buffer(batch.data(), static_cast<size_t>(n) * 13));
            sent += n;
          }
          // This may read past the newline. The surplus stays in the buffer for the next round,
          // which is why the buffer lives outside the loop.
          asio::read_until(s, in, '\n');
          std::istream is(&in);
          std::string line;
          std::getline(is, line);
          // Other lines are read and dropped without counting.
          if (line == "{\"t\":\"pong\"}") {
            got++;
            pongs++;
          }
        }
      } catch (const std::exception& e) {
        // Caught inside the thread, because an exception leaving it would end the whole program.
        // Pongs already received stay in the total.
        failed++;
        std::fprintf(stderr, "connection failed: %s\n", e.what());
      }
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Widened before multiplying, so the product is computed as long.
  long want = static_cast<long>(conns) * pings;
  std::printf("%d connections x %d pings: %ld/%ld pongs, %d failed, %.2f s wall, %.0f pings/s\n",
              conns, pings, pongs.load(), want, failed.load(), secs, pongs.load() / secs);
  return pongs.load() == want && failed.load() == 0 ? 0 : 1;
}
