// The real Windows clipboard: what the host writes is read back with the system's own
// calls, and what another program writes is read by the host.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clip_files.h"
#include "clipboard/clip_text.h"
#include "base/base64.h"
#include "base/files.h"
#include "wire/msg.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "tests/support/kept_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Another program's view: put a block of a format, or read one back, with raw calls.
bool putRaw(UINT format, const void* bytes, size_t n) {
  // Null ties the open clipboard to no window. If another program holds it, the call fails here,
  // before anything is emptied or allocated.
  if (!OpenClipboard(nullptr)) return false;
  // Emptying drops every format set earlier, so after a successful put the clipboard offers this
  // one format and those Windows derives from it.
  EmptyClipboard();
  // SetClipboardData requires a movable block, so it is filled through a lock and unlocked before
  // being handed over.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  bool ok = false;
  if (h) {
    void* p = GlobalLock(h);
    if (p) {
      std::memcpy(p, bytes, n);
      GlobalUnlock(h);
      ok = SetClipboardData(format, h) != nullptr;
    }
    // On success the system owns the block and it must not be freed here. Ownership stays with
    // this function only when the lock or SetClipboardData failed.
    if (!ok) GlobalFree(h);
  }
  CloseClipboard();
  return ok;
}

// The byte count includes the terminating null at two bytes a unit: "held" is (4 + 1) * 2 = 10
// bytes. A failed ASSERT returns from this helper only, and the calling test goes on.
void putWide(const std::wstring& w) { ASSERT_TRUE(putRaw(CF_UNICODETEXT, w.c_str(), (w.size() + 1) * 2)); }

// A copy of one clipboard block that stays valid after the clipboard is closed. When found is
// false, either the clipboard could not be opened or it had no block of that format. The last two
// fields are filled for CF_HDROP only.
struct RawBlock {
  bool found = false;
  SIZE_T size = 0;
  std::vector<uint8_t> bytes;
  UINT files = 0;
  std::wstring firstFile;
};

RawBlock readRaw(UINT format) {
  RawBlock r;
  if (!OpenClipboard(nullptr)) return r;
  HANDLE h = GetClipboardData(format);
  if (h) {
    r.found = true;
    r.size = GlobalSize(h);
    if (void* p = GlobalLock(h)) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      // The handle belongs to the clipboard, so the bytes are copied while it is still open.
      // GlobalSize may report more than was asked for at allocation, and any such tail is copied
      // too.
      r.bytes.assign(b, b + r.size);
      GlobalUnlock(h);
    }
    if (format == CF_HDROP) {
      HDROP drop = static_cast<HDROP>(h);
      // The index 0xFFFFFFFF asks for the number of files instead of a name.
      r.files = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
      wchar_t buf[4096] = {};
      // The result is the name's length without its terminator, so an empty list, where it is 0,
      // leaves firstFile empty.
      UINT n = DragQueryFileW(drop, 0, buf, 4096);
      r.firstFile.assign(buf, n);
    }
  }
  CloseClipboard();
  return r;
}

// A drop list of several files, as Explorer makes one.
std::vector<uint8_t> dropList(const std::vector<std::wstring>& paths) {
  // A DROPFILES header of 20 bytes: byte 0 holds the offset of the names, and byte 16 marks them
  // as wide. Each name ends with a null and the list with one more. For C:\only.bin that makes 20
  // + 22 + 2 + 2 = 46 bytes, and an empty list is 22.
  std::vector<uint8_t> b(20, 0);
  b[0] = 20;
  b[16] = 1;
  for (const std::wstring& p : paths) {
    for (wchar_t ch : p) {
      // Low byte first, the UTF-16 order Windows expects in memory.
      b.push_back(static_cast<uint8_t>(ch & 0xFF));
      b.push_back(static_cast<uint8_t>(ch >> 8));
    }
    b.push_back(0);
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

class Win32ClipboardTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no platform object is shared, but the system
  // clipboard is and keeps what the previous test left.
  std::unique_ptr<Platform> platform = makePlatform();
  Clipboard& clip() { return platform->clipboard(); }
};

TEST_F(Win32ClipboardTest, setThenGetText_roundTripsThroughTheSystem) {
  const std::string exact(65536, 'e');
  struct Case {
    const char* name;
    std::string text;
    std::wstring wide;
  } cases[] = {
      {"plain", "hello", L"hello"},
      {"empty", "", L""},
      {"non-ASCII", "h\xC3\xA9 \xF0\x9F\x98\x80", L"h\xE9 \xD83D\xDE00"},
      {"exactly 65,536 bytes", exact, std::wstring(65536, L'e')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(setClipboardText(clip(), k.text));
    RawBlock raw = readRaw(CF_UNICODETEXT);
    ASSERT_TRUE(raw.found);
    // The system may round the block up, so only a lower bound holds for its size. The check also
    // keeps the memcmp below inside the copied bytes.
    ASSERT_GE(raw.size, (k.wide.size() + 1) * 2);
    // Compared with the terminator included. The non-ASCII case is five units, because the emoji
    // becomes the pair D83D DE00, so 12 bytes are compared.
    EXPECT_EQ(std::memcmp(raw.bytes.data(), k.wide.c_str(), (k.wide.size() + 1) * 2), 0);
    ClipboardText got = getClipboardText(clip());
    EXPECT_TRUE(got.read);
    EXPECT_FALSE(got.tooLarge);
    EXPECT_EQ(got.text, k.text);
  }
}

TEST_F(Win32ClipboardTest, getText_otherProgramsContent_readOrRefused) {
  const std::wstring dib(40, L'\0');
  // A lone surrogate comes back as U+FFFD, in UTF-8 EF BF BD. The 4 MiB case holds one character
  // before its first null, yet is (1 + 1 + 2100000 + 1) * 2 = 4200006 bytes against 4194304, so
  // the block's size must be enough to refuse it. A picture gives neither text nor tooLarge.
  struct Case {
    const char* name;
    std::function<void()> put;
    bool read, tooLarge;
    std::string text;
  } cases[] = {
      {"unpaired surrogate", [] { putWide(L"a\xD800" L"b"); }, true, false, "a\xEF\xBF\xBD" "b"},
      {"70,000 characters", [] { putWide(std::wstring(70000, L'a')); }, false, true, ""},
      {"block over 4 MiB",
       [] { putWide(L"x" + std::wstring(1, L'\0') + std::wstring(2100000, L'y')); }, false, true,
       ""},
      {"picture only", [&] { ASSERT_TRUE(putRaw(CF_DIB, dib.data(), 80)); }, false, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.put();
    ClipboardText got = getClipboardText(clip());
    EXPECT_EQ(got.read, k.read);
    EXPECT_EQ(got.tooLarge, k.tooLarge);
    EXPECT_EQ(got.text, k.text);
  }
}

TEST_F(Win32ClipboardTest, setText_withNul_leavesTheClipboardAlone) {
  putWide(L"before");
  // The explicit length 3 keeps the null inside the string; a plain literal would end at "a". The
  // old text must survive, so the refusal has to come before the clipboard is emptied.
  EXPECT_FALSE(setClipboardText(clip(), std::string("a\0b", 3)));
  EXPECT_EQ(getClipboardText(clip()).text, "before");
}

TEST_F(Win32ClipboardTest, clipboardHeldByAnotherThread_busyEverywhere) {
  putWide(L"held");
  // 0 means the thread is still starting, 1 that it holds the clipboard, 2 that it may let go, and
  // -1 that it could not open it.
  std::atomic<int> stage{0};
  // Another program opens it for a window of its own, as programs do.
  std::thread other([&] {
    HWND w = CreateWindowExW(0, L"STATIC", L"other", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
    if (w && OpenClipboard(w)) {
      stage = 1;
      while (stage != 2) Sleep(1);
      CloseClipboard();
    } else {
      stage = -1;
    }
    if (w) DestroyWindow(w);
  });
  while (stage == 0) Sleep(1);
  ASSERT_EQ(stage, 1);
  // All three calls run while the other thread holds the clipboard, and their results are checked
  // only after it has let go and been joined. The last read then shows that the refused set
  // changed nothing.
  ClipboardText got = getClipboardText(clip());
  bool setOk = setClipboardText(clip(), "mine");
  std::optional<std::string> file = getClipboardFile(clip());
  stage = 2;
  other.join();
  EXPECT_FALSE(got.read);
  EXPECT_FALSE(setOk);
  EXPECT_FALSE(file);
  EXPECT_EQ(getClipboardText(clip()).text, "held");
}

TEST_F(Win32ClipboardTest, setFile_dropBlockReadBackByDragQueryFile) {
  for (std::string path : {std::string("C:\\Users\\me\\Downloads\\Solvaray\\report.pdf"),
                           std::string("C:\\t\xC3\xA9st\\\xF0\x9F\x98\x80 (2).txt")}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(setClipboardFile(clip(), path));
    std::wstring w = toWide(path);
    RawBlock raw = readRaw(CF_HDROP);
    ASSERT_TRUE(raw.found);
    // The header is 20 bytes, and the name's null and the list's final null add 4. The first path
    // has 41 characters, so its block is 24 + 82 = 106 bytes.
    EXPECT_EQ(raw.size, 24 + 2 * w.size());
    ASSERT_GE(raw.bytes.size(), 24u);
    EXPECT_EQ(raw.bytes[0], 20);
    EXPECT_EQ(raw.bytes[16], 1);
    EXPECT_EQ(raw.files, 1u);
    EXPECT_EQ(raw.firstFile, w);
    EXPECT_EQ(getClipboardFile(clip()), path);
    // The text is gone: the clipboard was emptied first.
    EXPECT_FALSE(getClipboardText(clip()).read);
  }
}

TEST_F(Win32ClipboardTest, getFile_explorerStyleLists_firstFileOnly) {
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    std::optional<std::string> want;
  } cases[] = {
      {"three files", {L"C:\\a\\one.txt", L"C:\\a\\two.txt", L"C:\\a\\three.txt"},
       "C:\\a\\one.txt"},
      {"one file", {L"C:\\only.bin"}, "C:\\only.bin"},
      {"empty list", {}, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> block = dropList(k.paths);
    ASSERT_TRUE(putRaw(CF_HDROP, block.data(), block.size()));
    EXPECT_EQ(getClipboardFile(clip()), k.want);
  }
  putWide(L"text only");
  EXPECT_EQ(getClipboardFile(clip()), std::nullopt);
}

// A push saved under the user's Downloads folder lands on the real clipboard, and a pull
// sends it back.
TEST_F(Win32ClipboardTest, pushThenPull_throughTheRealClipboard) {
  TempDir home;
  // The platform already exists when USERPROFILE changes, so the push lands in the temporary home
  // only if the folder is looked up at the time of the call.
  std::string oldProfile = platform->folders().home();
  SetEnvironmentVariableW(L"USERPROFILE", toWide(home.str()).c_str());
  auto lines = std::make_shared<std::vector<std::string>>();
  KeptConn c(lines);
  LogCapture log;
  ClipboardFiles files(*platform, log);
  msg m;
  m.Id.raw = "1";
  m.Name = "r\xC3\xA9sum\xC3\xA9.txt";
  m.Size = 5;
  files.push(c, m);
  m.Data = base64Encode(std::string_view("hello"));
  files.chunk(c, m);
  files.done(c, m);
  // Put back before the first ASSERT, since a failed one leaves the test at once and later tests
  // would inherit the temporary profile.
  SetEnvironmentVariableW(L"USERPROFILE", toWide(oldProfile).c_str());
  ASSERT_EQ(lines->size(), 2u);
  const std::string path = joinPath(joinPath(joinPath(home.str(), "Downloads"), "Solvaray"), m.Name);
  EXPECT_NE(lines->at(1).find("clip.file.saved"), std::string::npos) << lines->at(1);
  EXPECT_EQ(readRaw(CF_HDROP).firstFile, toWide(path));

  // Cleared so that the indexes below count only the pull's lines: the size comes first, then the
  // content in base64.
  lines->clear();
  files.pull(c, m);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_NE(lines->at(0).find("\"size\":5"), std::string::npos) << lines->at(0);
  EXPECT_NE(lines->at(1).find(base64Encode(std::string_view("hello"))), std::string::npos);
}

// Names Windows would turn into a device or a hidden stream are saved as plain files.
TEST_F(Win32ClipboardTest, push_deviceAndStreamNames_savedAsOrdinaryFiles) {
  TempDir home;
  std::string oldProfile = platform->folders().home();
  SetEnvironmentVariableW(L"USERPROFILE", toWide(home.str()).c_str());
  // NUL and con are device names, con even with an extension, and get an underscore in front. A
  // colon would open a stream of notes.txt, so it is replaced by an underscore.
  struct Case {
    const char* sent;
    const char* saved;
  } cases[] = {{"NUL", "_NUL"}, {"con.txt", "_con.txt"}, {"notes.txt:hidden", "notes.txt_hidden"}};
  LogCapture log;
  ClipboardFiles files(*platform, log);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sent);
    auto lines = std::make_shared<std::vector<std::string>>();
    KeptConn c(lines);
    msg m;
    m.Id.raw = "2";
    m.Name = k.sent;
    m.Size = 4;
    files.push(c, m);
    m.Data = base64Encode(std::string_view("data"));
    files.chunk(c, m);
    files.done(c, m);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_NE(lines->at(1).find("clip.file.saved"), std::string::npos) << lines->at(1);
    std::string got, err;
    // Looked up while USERPROFILE still points at the temporary home. Finding the data under the
    // changed name proves it went into an ordinary file.
    const std::string path = joinPath(clipDownloadDir(*platform), k.saved);
    EXPECT_TRUE(readWholeFile(path, &got, &err)) << err;
    EXPECT_EQ(got, "data");
  }
  SetEnvironmentVariableW(L"USERPROFILE", toWide(oldProfile).c_str());
}

}  // namespace
