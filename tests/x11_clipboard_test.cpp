// The X11 clipboard against xclip, another program on the same X server: text both ways,
// Latin-1 STRING, 5 MiB through INCR both ways, the open rule and the size limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/x11/x11_clipboard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XvfbDisplay(); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(x_->running()) << x_->error();
    clip_ = makeX11Clipboard(x_->name());
    ASSERT_NE(clip_, nullptr);
  }

  // Runs xclip on our display; its standard output, or nothing when it failed.
  std::optional<std::string> xclip(const std::string& args, const std::string* input = nullptr) {
    std::string cmd = "DISPLAY=" + x_->name() + " xclip -selection clipboard " + args;
    std::string inFile = dir_.str() + "/in";
    if (input) {
      FILE* f = std::fopen(inFile.c_str(), "wb");
      std::fwrite(input->data(), 1, input->size(), f);
      std::fclose(f);
      cmd += " < " + inFile;
    }
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
  }

  std::string readOurs(size_t limit = size_t{64} << 20) {
    EXPECT_TRUE(clip_->open());
    Clipboard::TextRead r = clip_->text(limit);
    clip_->close();
    EXPECT_EQ(r.outcome, Clipboard::TextRead::Outcome::read);
    return r.text;
  }
  void setOurs(const std::string& t) {
    ASSERT_TRUE(clip_->open());
    EXPECT_TRUE(clip_->setText(t));
    clip_->close();
  }

  static XvfbDisplay* x_;
  TempDir dir_;
  std::unique_ptr<Clipboard> clip_;
};
XvfbDisplay* X11ClipboardTest::x_ = nullptr;

std::string bigText() {
  std::string s;
  const std::string line = "Zeile mit Umlauten äöü und € — line ";
  while (s.size() < (size_t{5} << 20)) s += line + std::to_string(s.size()) + "\n";
  return s;
}

TEST_F(X11ClipboardTest, ourText_readByAnotherProgram) {
  const std::string texts[] = {"hello", "äöü € 😀", bigText()};
  for (const std::string& t : texts) {
    setOurs(t);
    EXPECT_EQ(xclip("-o -target UTF8_STRING"), t) << t.size();
  }
  setOurs("café ✓");
  EXPECT_EQ(xclip("-o -target STRING"), "caf\xE9 ?");
  std::optional<std::string> targets = xclip("-o -target TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos);
  EXPECT_NE(targets->find("STRING"), std::string::npos);
}

TEST_F(X11ClipboardTest, anotherProgramsText_readByUs) {
  const std::string texts[] = {"from xclip", "grüße 😀", bigText()};
  for (const std::string& t : texts) {
    // xclip serves one request and ends, so nothing of it outlives the test.
    ASSERT_TRUE(xclip("-i -loops 1 -quiet >/dev/null 2>&1 &", &t));
    ASSERT_TRUE(clip_->open());
    Clipboard::TextRead r;
    // xclip takes the selection in its own time: wait until it is the owner's text we read.
    for (int i = 0; i < 200 && r.text != t; i++) r = clip_->text(size_t{64} << 20);
    clip_->close();
    EXPECT_EQ(r.outcome, Clipboard::TextRead::Outcome::read);
    EXPECT_EQ(r.text.size(), t.size());
    EXPECT_TRUE(r.text == t);
  }
}

TEST_F(X11ClipboardTest, openRuleAndLimit_asOnWindows) {
  ASSERT_TRUE(clip_->open());
  EXPECT_FALSE(clip_->open());
  EXPECT_TRUE(clip_->setText("twelve chars"));
  EXPECT_EQ(clip_->text(26).outcome, Clipboard::TextRead::Outcome::read);
  EXPECT_EQ(clip_->text(25).outcome, Clipboard::TextRead::Outcome::tooLarge);
  EXPECT_TRUE(clip_->setFile("/tmp/a.txt"));
  EXPECT_EQ(clip_->firstFile(), "/tmp/a.txt");
  EXPECT_TRUE(clip_->empty());
  EXPECT_EQ(clip_->firstFile(), std::nullopt);
  clip_->close();
  EXPECT_FALSE(clip_->setText("closed"));
  EXPECT_EQ(clip_->text(100).outcome, Clipboard::TextRead::Outcome::none);
}

}  // namespace
