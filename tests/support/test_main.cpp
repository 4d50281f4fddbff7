// The tests' main: the hosts the tests start log to standard error, thousands of lines in
// a run, which buried the one failure that mattered. Standard error goes to a scratch file
// instead, and a failing test's share of it is printed after its failure.
//
// A run ends with each skipped test and its reason, and one line counting passed, failed
// and skipped tests. A run in which no test ran fails: a filter that matches nothing must
// not pass for a clean run. With --expected-skips=FILE (the test runs of the build pass
// tests/expected-skips.txt), so does a skip not named there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <csignal>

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
  // What handled each signal before: a sanitizer's handler reports the fault itself.
  struct sigaction before[NSIG] = {};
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
  // The handler from before takes over: a fault comes again when this returns and reaches
  // it with its own context (a sanitizer's report and stack); otherwise the default ends us.
  const struct sigaction& before = g_crash.before[sig];
  sigaction(sig, &before, nullptr);
  bool handled = (before.sa_flags & SA_SIGINFO) ? before.sa_sigaction != nullptr
                                                : before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN;
  if (!handled) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

void reportCrashes(std::FILE* scratch) {
  if (scratch) g_crash.scratch = fileno(scratch);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction mine = {};
    mine.sa_handler = onCrash;
    sigemptyset(&mine.sa_mask);
    sigaction(sig, &mine, &g_crash.before[sig]);
  }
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

struct Skip {
  std::string test;
  std::string reason;
};

// Lines of "BUILD Suite.name reason": BUILD is native, windows or both; a name may end in
// '*' to cover every test it begins. Only this build's lines are kept.
struct Expected {
  std::string pattern;
  std::string reason;
};

#ifdef _WIN32
constexpr const char* kThisBuild = "windows";
#else
constexpr const char* kThisBuild = "native";
#endif

// Empty when the file cannot be read or a line is not of that form (said in `error`).
std::vector<Expected> readExpected(const std::string& path, std::string* error) {
  std::vector<Expected> out;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return out;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); n++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string build, pattern, reason;
    if (!(words >> build) || build[0] == '#') continue;
    words >> pattern;
    std::getline(words >> std::ws, reason);
    if ((build != "native" && build != "windows" && build != "both") || pattern.empty() || reason.empty()) {
      *error = path + ":" + std::to_string(n) + ": not \"native|windows|both Suite.name reason\"";
      return {};
    }
    if (build == "both" || build == kThisBuild) out.push_back({pattern, reason});
  }
  return out;
}

const Expected* expectedFor(const std::vector<Expected>& list, const std::string& test) {
  for (const Expected& x : list) {
    const std::string& p = x.pattern;
    bool match = p.back() == '*' ? test.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0 : test == p;
    if (match) return &x;
  }
  return nullptr;
}

class Tally : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& r = *info.result();
    if (r.Failed()) {
      failed_++;
    } else if (r.Skipped()) {
      Skip s{std::string(info.test_suite_name()) + "." + info.name(), ""};
      for (int i = 0; i < r.total_part_count(); i++) {
        const testing::TestPartResult& part = r.GetTestPartResult(i);
        if (part.skipped() && part.message()) s.reason = part.message();
      }
      skips_.push_back(s);
    } else {
      passed_++;
    }
  }

  // Prints the skips and the count line; false when the run must not pass.
  bool report(const std::vector<Expected>* expected) const {
    int unexpected = 0;
    for (const Skip& s : skips_) {
      const Expected* x = expected ? expectedFor(*expected, s.test) : nullptr;
      if (expected && !x) unexpected++;
      std::printf("skipped: %s: %s%s\n", s.test.c_str(), s.reason.empty() ? "(no reason given)" : s.reason.c_str(),
                  !expected ? "" : x ? " (expected)" : " (NOT EXPECTED: name it in the expected skips, or make it run)");
    }
    int ran = passed_ + failed_ + static_cast<int>(skips_.size());
    std::printf("tests: %d passed, %d failed, %d skipped\n", passed_, failed_, static_cast<int>(skips_.size()));
    if (ran == 0) std::printf("tests: no test ran; a filter that matches nothing is an error\n");
    std::fflush(stdout);
    return unexpected == 0 && ran > 0;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
  std::vector<Skip> skips_;
};

}  // namespace

int main(int argc, char** argv) {
  // A run that ends abruptly (a sanitizer's report, a crash) keeps what was printed before.
#ifdef _WIN32
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // the C runtime has no line buffering
#else
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
  testing::InitGoogleTest(&argc, argv);
  // What gtest leaves in argv is ours.
  std::string expectedPath;
  bool strict = false;
  for (int i = 1; i < argc; i++) {
    const char* flag = "--expected-skips=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      expectedPath = argv[i] + std::strlen(flag);
      strict = true;
    }
  }
  std::vector<Expected> expected;
  if (strict) {
    std::string error;
    expected = readExpected(expectedPath, &error);
    if (!error.empty()) {
      std::printf("tests: the expected skips: %s\n", error.c_str());
      return 1;
    }
  }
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
  auto* tally = new Tally;
  testing::UnitTest::GetInstance()->listeners().Append(tally);
  int status = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) return status;  // listed, not run
  bool sound = tally->report(strict ? &expected : nullptr);
  return status != 0 ? status : sound ? 0 : 1;
}
