// The tests' main: the hosts the tests start log to standard error, thousands of lines in
// a run, which buried the one failure that mattered. Standard error goes to a scratch file
// instead, and a failing test's share of it is printed after its failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

class StderrPerTest : public testing::EmptyTestEventListener {
 public:
  explicit StderrPerTest(std::FILE* scratch) : scratch_(scratch) {}

  void OnTestStart(const testing::TestInfo&) override {
    std::fflush(stderr);
    start_ = std::ftell(scratch_);
  }

  void OnTestEnd(const testing::TestInfo& info) override {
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
    if (moved >= 0) {
      testing::UnitTest::GetInstance()->listeners().Append(new StderrPerTest(scratch));
    }
  }
  return RUN_ALL_TESTS();
}
