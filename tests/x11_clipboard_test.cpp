// The X11 clipboard against xclip, another program on the same X server: text both ways,
// Latin-1 STRING, 5 MiB through INCR both ways, another owner taking over, answers while
// we read, a reader vanishing midway, the open rule and the size limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "base/worker.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_xlib.h"
#include "tests/support/eventually.h"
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
    std::string cmd = "DISPLAY=" + x_->name() + " xclip -selection clipboard ";
    if (input) {
      // The redirection goes before the arguments, which may send xclip to the background.
      std::string inFile = dir_.str() + "/in";
      FILE* f = std::fopen(inFile.c_str(), "wb");
      std::fwrite(input->data(), 1, input->size(), f);
      std::fclose(f);
      cmd += "< " + inFile + " ";
    }
    cmd += args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
  }

  // For waiting on a change of owner: an attempt may find none yet.
  std::string tryRead() {
    if (!clip_->open()) return {};
    std::string t = clip_->text(size_t{64} << 20).text;
    clip_->close();
    return t;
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
    // xclip takes the selection in its own time.
    ASSERT_TRUE(eventually([&] { return clip_->hasText(); }));
    ASSERT_TRUE(clip_->open());
    Clipboard::TextRead r = clip_->text(size_t{64} << 20);
    clip_->close();
    EXPECT_EQ(r.outcome, Clipboard::TextRead::Outcome::read);
    EXPECT_EQ(r.text.size(), t.size());
    EXPECT_TRUE(r.text == t);
  }
}

// A read given up past the limit leaves xclip midway through its chunks; the next read,
// of another program's text, is not mixed up with them.
TEST_F(X11ClipboardTest, readOverTheLimit_tooLargeAndTheNextReadClean) {
  const std::string big = bigText();
  ASSERT_TRUE(xclip("-i -loops 1 -quiet >/dev/null 2>&1 &", &big));
  ASSERT_TRUE(eventually([&] { return clip_->hasText(); }));
  ASSERT_TRUE(clip_->open());
  EXPECT_EQ(clip_->text(size_t{1} << 20).outcome, Clipboard::TextRead::Outcome::tooLarge);
  clip_->close();
  const std::string next = "next one";
  ASSERT_TRUE(xclip("-i -loops 1 -quiet >/dev/null 2>&1 &", &next));
  EXPECT_TRUE(eventually([&] { return tryRead() == next; }));
}

// A program that takes the selection and never answers: the read gives up with nothing
// (a phone asking gets no text, not a hang), and the next owner is read cleanly.
TEST_F(X11ClipboardTest, silentOwner_readFindsNothing_nextOwnerReadClean) {
  XClient silent(x_->name());
  ASSERT_TRUE(silent.ok());
  XWindow w = XCreateSimpleWindow(silent.display(), silent.root(), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent.display(), XInternAtom(silent.display(), "CLIPBOARD", False), w, CurrentTime);
  XSync(silent.display(), False);
  ASSERT_TRUE(clip_->hasText());
  ASSERT_TRUE(clip_->open());
  EXPECT_EQ(clip_->text(size_t{64} << 20).outcome, Clipboard::TextRead::Outcome::none);
  clip_->close();
  const std::string next = "after the silent one";
  ASSERT_TRUE(xclip("-i -loops 1 -quiet >/dev/null 2>&1 &", &next));
  Atom clipboard = XInternAtom(silent.display(), "CLIPBOARD", False);
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(silent.display(), clipboard) != w; }));
  EXPECT_EQ(readOurs(), next);
}

TEST_F(X11ClipboardTest, anotherOwnerTakesOver_ourTextGivesWay) {
  setOurs("ours");
  const std::string theirs = "theirs ✓";
  ASSERT_TRUE(xclip("-i -loops 1 -quiet >/dev/null 2>&1 &", &theirs));
  // Until the owner's loop has heard it lost the selection we still read our own.
  EXPECT_TRUE(eventually([&] { return tryRead() == theirs; }));
}

TEST_F(X11ClipboardTest, ownerAnswers_whileWeRead) {
  const std::string big = bigText();
  setOurs(big);
  std::optional<std::string> got[3];
  std::atomic<bool> done{false};
  {
    Worker other([&](const StopSignal&) {
      for (auto& g : got) g = xclip("-o -target UTF8_STRING");
      done = true;
    });
    // A phone reading and hasText asking while the owner hands out 5 MiB in chunks.
    while (!done) {
      EXPECT_TRUE(clip_->hasText());
      EXPECT_EQ(readOurs().size(), big.size());
    }
  }
  for (auto& g : got) EXPECT_TRUE(g && *g == big);
}

// The test's own client asks for our large text by INCR, then deletes the property (asking
// for the next chunk) and closes its window in the same breath: the owner's answer finds
// the window gone. The owner carries on serving the next program.
TEST_F(X11ClipboardTest, readerGoneMidway_ownerCarriesOn) {
  const std::string big = bigText();
  setOurs(big);
  XClient client(x_->name());
  ASSERT_TRUE(client.ok());
  XDisplay* d = client.display();
  XWindow w = XCreateSimpleWindow(d, client.root(), 0, 0, 1, 1, 0, 0, 0);
  Atom prop = XInternAtom(d, "TEST_CLIP", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False), prop, w,
                    CurrentTime);
  XFlush(d);
  bool notified = eventually([&] {
    XEvent e;
    return XCheckTypedWindowEvent(d, w, SelectionNotify, &e) == True;
  });
  ASSERT_TRUE(notified);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, prop, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
  if (data) XFree(data);
  EXPECT_EQ(type, XInternAtom(d, "INCR", False));
  XDeleteProperty(d, w, prop);
  XDestroyWindow(d, w);
  XFlush(d);
  EXPECT_EQ(xclip("-o -target UTF8_STRING"), big);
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
