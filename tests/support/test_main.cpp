// The tests' main: the hosts the tests start log to standard error, thousands of lines in
// a run, which buried the one failure that mattered. Standard error goes to a scratch file
// instead, and a failing test's share of it is printed after its failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <csignal>
#include <cstring>

#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A crash ends the program before any listener hears of it, so the test running and its
// standard error are kept where a signal handler can reach them: fixed storage only.
struct Crash {
  char test[512] = "(before the first test)";
  int scratch = -1;
  off_t start = 0;
};
Crash g_crash;

void put(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(1, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void onCrash(int sig) {
  const char* head = "\n--- the test program crashed (a fatal signal) in ";
  put(head, std::strlen(head));
  put(g_crash.test, std::strlen(g_crash.test));
  if (g_crash.scratch >= 0) {
    const char* mid = "; what it wrote on standard error (at most its last 64 KiB):\n";
    put(mid, std::strlen(mid));
    off_t end = ::lseek(g_crash.scratch, 0, SEEK_END);
    off_t from = end - g_crash.start > 65536 ? end - 65536 : g_crash.start;
    static char buf[4096];
    while (from < end) {
      ssize_t r = ::pread(g_crash.scratch, buf, sizeof buf, from);
      if (r <= 0) break;
      put(buf, static_cast<size_t>(r));
      from += r;
    }
  }
  const char* tail = "\n--- end\n";
  put(tail, std::strlen(tail));
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void reportCrashes(std::FILE* scratch) {
  if (scratch) g_crash.scratch = fileno(scratch);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, onCrash);
}
#endif

class StderrPerTest : public testing::EmptyTestEventListener {
 public:
  explicit StderrPerTest(std::FILE* scratch) : scratch_(scratch) {}

  void OnTestStart(const testing::TestInfo& info) override {
    if (!scratch_) {
      noteTest(info, 0);
      return;
    }
    std::fflush(stderr);
    start_ = std::ftell(scratch_);
    noteTest(info, start_);
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    if (!scratch_) return;
    std::fflush(stderr);
    if (!info.result()->Failed()) return;
    long end = std::ftell(scratch_);
    if (start_ < 0 || end <= start_) return;
    // The tail tells what led to the failure; a runaway test must not flood the output.
    constexpr long kMost = 64 * 1024;
    long from = end - start_ > kMost ? end - kMost : start_;
    std::string text(static_cast<size_t>(end - from), '\0');
    std::fseek(scratch_, from, SEEK_SET);
    size_t got = std::fread(text.data(), 1, text.size(), scratch_);
    std::fseek(scratch_, 0, SEEK_END);
    text.resize(got);
    std::printf("--- what %s.%s wrote on standard error%s:\n%s--- end\n", info.test_suite_name(),
                info.name(), from > start_ ? " (its last 64 KiB)" : "", text.c_str());
    std::fflush(stdout);
  }

 private:
  static void noteTest(const testing::TestInfo& info, long start) {
#ifndef _WIN32
    std::snprintf(g_crash.test, sizeof g_crash.test, "%s.%s", info.test_suite_name(), info.name());
    g_crash.start = start;
#else
    (void)info;
    (void)start;
#endif
  }

  std::FILE* scratch_;
  long start_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // SOLVARAY_TEST_STDERR=1 keeps standard error as it is, for watching a test by hand.
  const char* keep = std::getenv("SOLVARAY_TEST_STDERR");
  std::FILE* scratch = (keep && *keep == '1') ? nullptr : std::tmpfile();
  if (scratch) {
    std::fflush(stderr);
    // Both handles name the same open file, so its position is where stderr writes next.
#ifdef _WIN32
    int moved = _dup2(_fileno(scratch), 2);
#else
    int moved = dup2(fileno(scratch), 2);
#endif
    if (moved < 0) scratch = nullptr;
  }
#ifndef _WIN32
  reportCrashes(scratch);
#endif
  testing::UnitTest::GetInstance()->listeners().Append(new StderrPerTest(scratch));
  return RUN_ALL_TESTS();
}
