// Whole files between phones and the clipboard: pushes into the one host-wide slot, saves
// under Downloads/Solvaray, pulls in Base64 chunks; names that must stay in their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clip_files.h"
#include "clipboard/clip_service.h"
#include "base/base64.h"
#include "core/conn.h"
#include "base/files.h"
#include "wire/msg.h"
#include "tests/support/kept_lines.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/test_session.h"
#include "tools/phone/phone.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

// One phone's connection; its replies are read back as JSON.
struct Phone : KeptConnection {
  // Clears the kept lines after parsing them, so each call returns just the replies since the one
  // before. A line that is not JSON makes the parse throw and the test fail.
  std::vector<json> take() {
    std::vector<json> out;
    for (const std::string& l : *lines) out.push_back(json::parse(l));
    lines->clear();
    return out;
  }
};

// The identifier is given as raw JSON text: 7 is a number, while a string needs its own quotes, as
// in R"("x")".
msg fileMsg(const char* type, std::string rawId) {
  msg m;
  m.T = type;
  m.Id.raw = std::move(rawId);
  return m;
}
// The size is what the phone announces. Tests set it apart from the bytes they really send.
msg pushMsg(std::string rawId, std::string name, int64_t size) {
  msg m = fileMsg("clip.file.push", std::move(rawId));
  m.Name = std::move(name);
  m.Size = size;
  return m;
}
msg chunkMsg(std::string rawId, int64_t seq, std::string data) {
  msg m = fileMsg("clip.file.chunk", std::move(rawId));
  m.Seq = seq;
  m.Data = std::move(data);
  return m;
}

// A failed read is recorded but does not stop the test; the caller then goes on with whatever was
// read.
std::string slurp(const std::string& path) {
  std::string out, err;
  EXPECT_TRUE(readWholeFile(path, &out, &err)) << err;
  return out;
}

// ASSERT_TRUE returns from this function alone, so after a failed write the calling test still
// runs on.
void spit(const std::string& path, const std::string& content) {
  std::string err;
  ASSERT_TRUE(writeWholeFile(path, content, fs::perms(0644), &err)) << err;
}

// Parses the identifier, so "4" becomes the number 4 and a quoted "x" becomes a string, the same
// form the reply must echo.
json err(const char* id, const char* reason) {
  return {{"t", "clip.file.err"}, {"id", json::parse(id)}, {"reason", reason}};
}

class ClipboardFileTest : public ::testing::Test {
 protected:
  HeadlessClipboard& desk() { return th.platform.virtualClipboard(); }
  // This is the host's own instance, so direct calls here and messages from a connected phone work
  // on the same slot.
  ClipboardFiles& files() { return th.host.service<ClipboardService>().files; }
  std::string dir() { return clipDownloadDir(th.platform); }

  // A whole push: accepted, the bytes in one chunk, done. The "clip.file.saved" reply.
  json pushWhole(Phone& p, const std::string& id, const std::string& name, std::string_view bytes) {
    files().push(p.c, pushMsg(id, name, static_cast<int64_t>(bytes.size())));
    files().chunk(p.c, chunkMsg(id, 0, base64Encode(bytes)));
    files().done(p.c, fileMsg("clip.file.done", id));
    std::vector<json> r = p.take();
    // A push that works gives two replies, one for the push and one for done. An accepted chunk is
    // not answered.
    EXPECT_EQ(r.size(), 2u);
    // The check above does not end the function, and back() on an empty vector is undefined, hence
    // the guard.
    return r.empty() ? json() : r.back();
  }

  // Declared before the log capture, which is built from this host's log and so has to be
  // destroyed first.
  TestHost th;
  LogCapture log{th.log()};
};

TEST(ClipboardNames, sanitizeName_pathsAndOddNames_stayInTheFolder) {
  // Both slash kinds separate folders, and the last part is kept. Names that leave nothing usable
  // become "clipboard.bin". A drive prefix is dropped, but a later colon turns into "_" like the
  // other characters Windows forbids. Device names are matched without regard to case on the part
  // before the dot, so "con.txt" gets a prefix while "COM10" and "console.txt" stay.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(..\..\notes.txt)", "notes.txt"},
      {"../../notes.txt", "notes.txt"},
      {"", "clipboard.bin"},
      {".", "clipboard.bin"},
      {"..", "clipboard.bin"},
      {"a/..", "clipboard.bin"},
      {"/", "clipboard.bin"},
      {R"(C:\Users\me\report.pdf)", "report.pdf"},
      {"C:", "clipboard.bin"},
      {"C:report.pdf", "report.pdf"},
      {R"(\\server\share)", "clipboard.bin"},
      {R"(\\server\share\deep\f.txt)", "f.txt"},
      {"photos/", "photos"},
      {R"(photos\\)", "photos"},
      {"report.pdf", "report.pdf"},
      {".profile", ".profile"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"notes.txt:hidden", "notes.txt_hidden"},
      {"what?.txt", "what_.txt"},
      {"a<b>c|d*e\"f", "a_b_c_d_e_f"},
      {"tab\there", "tab_here"},
      {"NUL", "_NUL"},
      {"con.txt", "_con.txt"},
      {"Com1.log", "_Com1.log"},
      {"lpt9", "_lpt9"},
      {"COM10", "COM10"},
      {"console.txt", "console.txt"},
      {"nullify", "nullify"},
  };
  for (const Case& k : cases) EXPECT_EQ(sanitizeName(k.in), k.want) << k.in;
}

TEST(ClipboardNames, dedupePath_takenNames_firstFreeCandidate) {
  // The number goes before the last dot and starts at 2. In ".profile" the last dot is the first
  // character, so the stem is empty and the result begins with a space.
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* want;
  } cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (2).pdf"},
      {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {".profile", {".profile"}, " (2).profile"},
      {"README", {"README"}, "README (2)"},
      {"notes.", {"notes."}, "notes (2)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Answers from the set by file name alone, so the search can be tested without files on disk.
    auto status = [&](const std::string& p) {
      std::string base = fs::path(p).filename().string();
      return k.taken.count(base) ? PathState::present : PathState::missing;
    };
    auto got = dedupePath("/d", k.name, status);
    // The result is optional and must be checked before it is dereferenced below.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, joinPath("/d", k.want));
  }
}

TEST(ClipboardNames, dedupePath_everyStatusQueryFails_givesUpAfterTheBound) {
  // An unknown state does not count as free, since taking it could overwrite a file that is there.
  // Each candidate is asked about once, and the bound keeps a folder that cannot be queried from
  // looping without end.
  int queries = 0;
  auto failing = [&](const std::string&) {
    queries++;
    return PathState::unknown;
  };
  EXPECT_FALSE(dedupePath("/d", "a.txt", failing));
  EXPECT_EQ(queries, kDedupeCandidates);
}

TEST_F(ClipboardFileTest, push_sizes_acceptedOnlyWithinTheLimits) {
  // The limit is 33554432 bytes, which is 32 * 1024 * 1024. The cases sit on both sides of each
  // end: 0 and 1, then the limit and one byte more.
  struct Case {
    int64_t size;
    const char* reply;
  } cases[] = {
      {0, "clip.file.err"},        {-5, "clip.file.err"}, {1, "clip.file.ok"},
      {33554432, "clip.file.ok"}, {33554433, "clip.file.err"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    Phone p;
    // Puts a valid transfer in the slot first, so each case shows whether the second push replaces
    // it or leaves it.
    files().push(p.c, pushMsg("1", "keep.txt", 10));
    p.take();
    files().push(p.c, pushMsg("2", "f.bin", k.size));
    auto r = p.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["t"], k.reply);
    EXPECT_EQ(r[0]["id"], 2);
    if (r[0]["t"] == "clip.file.err") {
      // Zero and negative sizes get the same reason as a file that is too big.
      EXPECT_EQ(r[0]["reason"], "toolarge");
      // A refused push leaves the transfer in progress alone.
      EXPECT_EQ(files().activeId(), "1");
    } else {
      // Two fields, "t" and "id": the acceptance says nothing more.
      EXPECT_EQ(r[0].size(), 2u);
      EXPECT_EQ(files().activeId(), "2");
    }
  }
}

TEST_F(ClipboardFileTest, chunk_badData_corruptThenEverythingIgnored) {
  // "QUI" lacks its closing "=", and the third case is valid Base64 on both sides of the line
  // break. The last one is well formed but holds 12 bytes; with the 2 already received that makes
  // 14, over the 10 announced.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"not Base64", "@@@@"},
      {"missing padding", "QUI"},
      {"line break inside", "QUJD\nREVG"},
      {"more than announced", base64Encode(std::string_view("0123456789AB"))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Phone p;
    files().push(p.c, pushMsg(R"("x")", "a.txt", 10));
    files().chunk(p.c, chunkMsg(R"("x")", 0, base64Encode(std::string_view("ab"))));
    EXPECT_EQ(p.take().size(), 1u);  // only "clip.file.ok"
    files().chunk(p.c, chunkMsg(R"("x")", 1, k.data));
    auto r = p.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], err(R"("x")", "corrupt"));
    // Bad data empties the slot at once, so the transfer cannot be resumed with a good chunk.
    EXPECT_EQ(files().activeId(), "");
    // These two no longer match a transfer and are dropped, so the phone hears about the
    // corruption a single time.
    files().chunk(p.c, chunkMsg(R"("x")", 2, base64Encode(std::string_view("cd"))));
    files().done(p.c, fileMsg("clip.file.done", R"("x")"));
    EXPECT_TRUE(p.take().empty());
  }
  EXPECT_FALSE(fs::exists(fsPath(joinPath(dir(), "a.txt"))));
}

// The announced size is an upper bound, not a promise: 4 of 8 bytes arrive, and done still saves
// them.
TEST_F(ClipboardFileTest, done_afterHalfTheData_savesTheHalf) {
  Phone p;
  files().push(p.c, pushMsg("9", "half.bin", 8));
  files().chunk(p.c, chunkMsg("9", 0, base64Encode(std::string_view("abcd"))));
  files().done(p.c, fileMsg("clip.file.done", "9"));
  auto r = p.take();
  ASSERT_EQ(r.size(), 2u);
  const std::string path = joinPath(dir(), "half.bin");
  EXPECT_EQ(r[1], json({{"t", "clip.file.saved"}, {"id", 9}, {"path", path}}));
  EXPECT_EQ(slurp(path), "abcd");
  // Saving also puts the new file on the computer's clipboard, which is what a later pull reads.
  EXPECT_EQ(desk().currentFiles(), std::vector<std::string>{path});
  EXPECT_TRUE(log.has("clipboard file saved: half.bin (4 bytes)"));
  EXPECT_EQ(files().activeId(), "");
  // The clipboard must be closed again, because on Windows other programs cannot open it while one
  // holds it.
  EXPECT_FALSE(desk().isOpen());
}

TEST_F(ClipboardFileTest, chunks_outOfSeqOrder_keptInArrivalOrder) {
  Phone p;
  files().push(p.c, pushMsg("1", "order.txt", 6));
  files().chunk(p.c, chunkMsg("1", 1, base64Encode(std::string_view("second"))));
  // An empty string is a valid chunk of no bytes. The six bytes before it already fill the
  // announced size, and it adds nothing to them.
  files().chunk(p.c, chunkMsg("1", 0, base64Encode(std::string_view(""))));
  files().done(p.c, fileMsg("clip.file.done", "1"));
  ASSERT_EQ(p.take().size(), 2u);
  EXPECT_EQ(slurp(joinPath(dir(), "order.txt")), "second");

  files().push(p.c, pushMsg("2", "order2.txt", 6));
  files().chunk(p.c, chunkMsg("2", 1, base64Encode(std::string_view("def"))));
  files().chunk(p.c, chunkMsg("2", 0, base64Encode(std::string_view("abc"))));
  files().done(p.c, fileMsg("clip.file.done", "2"));
  ASSERT_EQ(p.take().size(), 2u);
  // The chunk with seq 1 came first, so its "def" stands in front. The numbers are not used to
  // sort.
  EXPECT_EQ(slurp(joinPath(dir(), "order2.txt")), "defabc");
}

TEST_F(ClipboardFileTest, secondPhonePush_replacesTheFirstTransfer) {
  Phone first, second;
  files().push(first.c, pushMsg("1", "first.txt", 4));
  files().chunk(first.c, chunkMsg("1", 0, base64Encode(std::string_view("ab"))));
  files().push(second.c, pushMsg("1", "second.txt", 2));
  // The first phone has just its acceptance; it is not told that another push took the slot.
  EXPECT_EQ(first.take().size(), 1u);
  // The newest push owns the slot even under the same identifier: the first phone's
  // bytes are gone.
  files().chunk(second.c, chunkMsg("1", 0, base64Encode(std::string_view("zz"))));
  files().done(second.c, fileMsg("clip.file.done", "1"));
  auto r = second.take();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["t"], "clip.file.saved");
  EXPECT_EQ(slurp(joinPath(dir(), "second.txt")), "zz");
  EXPECT_FALSE(fs::exists(fsPath(joinPath(dir(), "first.txt"))));

  // With distinct identifiers the first phone's late messages are dropped silently.
  files().push(first.c, pushMsg("10", "a.txt", 4));
  files().push(second.c, pushMsg("20", "b.txt", 4));
  first.take();
  second.take();
  // The slot now holds "20", so this chunk and the done after it match nothing and get no reply.
  files().chunk(first.c, chunkMsg("10", 1, base64Encode(std::string_view("cd"))));
  files().done(first.c, fileMsg("clip.file.done", "10"));
  EXPECT_TRUE(first.take().empty());
  // The first phone's done must not finish or clear the transfer of the second.
  EXPECT_EQ(files().activeId(), "20");
}

TEST_F(ClipboardFileTest, identifiers_comparedAsText) {
  Phone p;
  files().push(p.c, pushMsg("7", "n.txt", 2));
  p.take();
  // The quoted 7 is a string, and 7.0 is the same number written differently. Neither equals the
  // text 7, and a missing identifier does not either.
  for (const char* other : {R"("7")", "7.0", ""}) {
    // The data is deliberately not Base64: if one of these identifiers matched, a "corrupt" reply
    // would show it.
    files().chunk(p.c, chunkMsg(other, 0, "@@"));
    files().done(p.c, fileMsg("clip.file.done", other));
  }
  EXPECT_TRUE(p.take().empty());
  EXPECT_EQ(files().activeId(), "7");
  // No "id" at all is the transfer "0", answered with id 0.
  files().push(p.c, pushMsg("", "z.txt", 1));
  auto r = p.take();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], json({{"t", "clip.file.ok"}, {"id", 0}}));
  EXPECT_EQ(files().activeId(), "0");
}

// The cases share one download folder and depend on their order. The third "report.pdf" becomes
// "report (3).pdf" because the two before it are still there.
TEST_F(ClipboardFileTest, samenamePushes_savedBesideEachOther) {
  struct Case {
    const char* sent;
    const char* saved;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"report.pdf", "report (2).pdf"},
      {"report.pdf", "report (3).pdf"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {".profile", ".profile"},
      {".profile", " (2).profile"},
      {R"(..\..\notes.txt)", "notes.txt"},
      {"", "clipboard.bin"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.saved);
    Phone p;
    // Different content per push lets the checks tell a new file from an overwritten one.
    std::string content = "content " + std::to_string(n++);
    json saved = pushWhole(p, "3", k.sent, content);
    const std::string path = joinPath(dir(), k.saved);
    EXPECT_EQ(saved["path"], path);
    EXPECT_EQ(slurp(path), content);
    EXPECT_EQ(desk().currentFiles(), std::vector<std::string>{path});
  }
  EXPECT_TRUE(fs::exists(fsPath(joinPath(dir(), "report.pdf"))));
  // The first file still holds its own bytes after two more pushes of the same name.
  EXPECT_EQ(slurp(joinPath(dir(), "report.pdf")), "content 0");
  // Nothing was written outside the download folder.
  EXPECT_FALSE(fs::exists(th.dir.path() / "home" / "notes.txt"));
}

TEST_F(ClipboardFileTest, done_noFreeName_writeErrorAndSlotCleared) {
  // A folder whose every status query fails: the search ends and the phone hears "write".
  ClipboardFiles files(th.platform, th.log(), [](const std::string&) { return PathState::unknown; });
  Phone p;
  // The push is accepted although no name can be found, as the search for one runs at done.
  files.push(p.c, pushMsg("4", "a.txt", 1));
  files.chunk(p.c, chunkMsg("4", 0, base64Encode(std::string_view("a"))));
  files.done(p.c, fileMsg("clip.file.done", "4"));
  auto r = p.take();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], err("4", "write"));
  EXPECT_EQ(files.activeId(), "");
  // The failed save has cleared the slot, so a repeated done is not a second attempt and gets no
  // answer.
  files.done(p.c, fileMsg("clip.file.done", "4"));
  EXPECT_TRUE(p.take().empty());
}

TEST_F(ClipboardFileTest, done_downloadFolderBlockedByAFile_writeError) {
  const std::string downloads = th.platform.downloads();
  ASSERT_TRUE(makeDirs(downloads, fs::perms(0755)));
  // A plain file under the folder's name makes creating the folder impossible, which forces the
  // save to fail.
  spit(joinPath(downloads, "Solvaray"), "a file where the folder belongs");
  desk().putText("before");
  Phone p;
  files().push(p.c, pushMsg("5", "a.txt", 1));
  files().chunk(p.c, chunkMsg("5", 0, base64Encode(std::string_view("a"))));
  files().done(p.c, fileMsg("clip.file.done", "5"));
  auto r = p.take();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], err("5", "write"));
  // The clipboard changes after a successful save and not before, so the user's text survives the
  // failure.
  EXPECT_EQ(desk().currentText(), "before");
  EXPECT_EQ(files().activeId(), "");
}

TEST_F(ClipboardFileTest, pull_fileSizes_metaChunksDone) {
  // A chunk holds at most 49152 bytes, so 100000 splits into 49152 + 49152 + 1696. That size is a
  // multiple of 3 and encodes to 65536 Base64 characters without padding. An empty file has no
  // chunks, just the opening and closing messages.
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  } cases[] = {
      {100000, {49152, 49152, 1696}},
      {0, {}},
      {1, {1}},
      {49152, {49152}},
      {49153, {49152, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    std::string content(k.size, '\0');
    // The i / 251 term matters: i * 7 alone repeats after 256 bytes, and 49152 is a multiple of
    // 256, so swapped chunks would look the same.
    for (size_t i = 0; i < k.size; i++) content[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = (th.dir.path() / ("pull " + std::to_string(k.size) + ".bin")).string();
    spit(path, content);
    desk().putFiles({path});
    Phone p;
    // Drops the lines of the previous case, so the check for "clipboard file sent" sees this pull.
    log.clear();
    files().pull(p.c, fileMsg("clip.file.pull", R"("p")"));
    auto r = p.take();
    // The two extra replies are the meta line before the chunks and the done line after them.
    ASSERT_EQ(r.size(), k.chunks.size() + 2);
    const std::string name = "pull " + std::to_string(k.size) + ".bin";
    EXPECT_EQ(r[0], json({{"t", "clip.file.meta"}, {"id", "p"}, {"name", name}, {"size", k.size}}));
    std::string joined;
    for (size_t i = 0; i < k.chunks.size(); i++) {
      const json& c = r[i + 1];
      EXPECT_EQ(c["t"], "clip.file.chunk");
      EXPECT_EQ(c["id"], "p");
      EXPECT_EQ(c["seq"], i);
      auto bytes = base64Decode(c["data"].get<std::string>());
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), k.chunks[i]);
      joined.append(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(joined, content);
    EXPECT_EQ(r.back(), json({{"t", "clip.file.done"}, {"id", "p"}}));
    EXPECT_TRUE(log.has("clipboard file sent: " + name + " (" + std::to_string(k.size) + " bytes)"));
    EXPECT_FALSE(desk().isOpen());
  }
}

TEST_F(ClipboardFileTest, pull_clipboardStates_errorReasons) {
  const std::string present = (th.dir.path() / "first.txt").string();
  spit(present, "first");
  const std::string folder = (th.dir.path() / "a folder").string();
  ASSERT_TRUE(makeDirs(folder, fs::perms(0755)));
  const std::string big = (th.dir.path() / "big.bin").string();
  {
    // The inner block closes the stream, so the file has its full size on disk before a case pulls
    // it.
    std::ofstream f(fsPath(big), std::ios::binary);
    f.seekp(33554432);
    f.put('x');  // 33,554,433 bytes, sparse
  }
  // A file that is gone gets the same "toolarge" as one over the limit, whereas a folder gets
  // "read". With three files the first alone is sent, so the big file and the folder behind it
  // cause no error.
  struct Case {
    const char* name;
    std::function<void(HeadlessClipboard&)> prepare;
    const char* reason;  // nullptr: the file is sent
  } cases[] = {
      {"text only", [](HeadlessClipboard& d) { d.putText("just text"); }, "nofile"},
      {"nothing", [](HeadlessClipboard& d) { d.clear(); }, "nofile"},
      {"empty first path", [](HeadlessClipboard& d) { d.putFiles({""}); }, "nofile"},
      {"held by another program",
       [&](HeadlessClipboard& d) {
         d.putFiles({present});
         d.holdOpen(true);
       },
       "nofile"},
      {"file gone", [&](HeadlessClipboard& d) { d.putFiles({present + ".gone"}); }, "toolarge"},
      {"over 32 MiB", [&](HeadlessClipboard& d) { d.putFiles({big}); }, "toolarge"},
      {"a folder", [&](HeadlessClipboard& d) { d.putFiles({folder}); }, "read"},
      {"three files", [&](HeadlessClipboard& d) { d.putFiles({present, big, folder}); }, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Lets go of the clipboard before preparing it, so a hold from an earlier case cannot reach
    // into this one.
    desk().holdOpen(false);
    k.prepare(desk());
    Phone p;
    files().pull(p.c, fileMsg("clip.file.pull", "8"));
    desk().holdOpen(false);
    auto r = p.take();
    ASSERT_FALSE(r.empty());
    if (k.reason) {
      // A refused pull sends the error by itself, with no meta line ahead of it.
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0], err("8", k.reason));
    } else {
      // Five bytes fit in one chunk, so the replies are meta, chunk and done.
      ASSERT_EQ(r.size(), 3u);
      EXPECT_EQ(r[0]["name"], "first.txt");
      EXPECT_EQ(r[1]["data"], base64Encode(std::string_view("first")));
    }
  }
}

TEST_F(ClipboardFileTest, phonesPushingAtOnce_eachSavedFileWholeAndNamedApart) {
  // All four phones compete for the one slot, so a push may be replaced before its done. How many
  // files get saved differs from run to run, and the checks below do not assume a number.
  constexpr int kPhones = 4, kRounds = 25;
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < kPhones; i++) phones.push_back(std::make_unique<Phone>());
  std::vector<std::thread> tasks;
  for (int i = 0; i < kPhones; i++) {
    tasks.emplace_back([&, i] {
      // Each thread sends its own letter three times. A file with mixed letters would mean that
      // two transfers ran together.
      const std::string body(3, static_cast<char>('a' + i));
      for (int n = 0; n < kRounds; n++) {
        // Rounds stay below 1000, so identifiers do not collide between threads: thread 2 in round
        // 7 uses 2007.
        std::string id = std::to_string(i * 1000 + n);
        files().push(phones[i]->c, pushMsg(id, "same.txt", 3));
        files().chunk(phones[i]->c, chunkMsg(id, 0, base64Encode(std::string_view(body))));
        files().done(phones[i]->c, fileMsg("clip.file.done", id));
        files().pull(phones[i]->c, fileMsg("clip.file.pull", id));
      }
    });
  }
  // The replies are read after the join, when no thread can still be adding lines.
  for (auto& t : tasks) t.join();
  std::set<std::string> savedPaths;
  for (auto& p : phones) {
    for (const json& r : p->take()) {
      const std::string t = r["t"];
      EXPECT_TRUE(t == "clip.file.ok" || t == "clip.file.saved" || t == "clip.file.meta" ||
                  t == "clip.file.chunk" || t == "clip.file.done" || t == "clip.file.err")
          << r;
      if (t == "clip.file.err") {
        EXPECT_EQ(r["reason"], "nofile") << r;  // only a pull that found the clipboard busy
      }
      if (t == "clip.file.saved") savedPaths.insert(r["path"].get<std::string>());
    }
  }
  // At least one push has to get through, or the checks on the folder would prove nothing.
  EXPECT_FALSE(savedPaths.empty());
  size_t onDisk = 0;
  for (const auto& e : fs::directory_iterator(fsPath(dir()))) {
    onDisk++;
    std::string content = slurp(e.path().string());
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content, std::string(3, content[0]));
  }
  // Every file on disk was reported to a phone, and no reported path is missing.
  EXPECT_EQ(onDisk, savedPaths.size());
  EXPECT_FALSE(desk().isOpen());
}

// Through the real listener, sealed, from a version-2 phone.
TEST_F(ClipboardFileTest, pushAndPull_overASession_roundTrip) {
  PhoneIdentity phone;
  // The helper's own assertions return from the helper alone. This wrapper ends the test as well
  // when pairing fails.
  ASSERT_NO_FATAL_FAILURE(startAndPair(th, phone));
  auto conn = connectPhone(th);
  ASSERT_TRUE(conn);
  PhoneConn& c = *conn;
  ASSERT_TRUE(c.openSession(phone, 2));

  // At 70000 bytes the file is larger than one outgoing chunk, so the pull must send it as 49152 +
  // 20848. The push splits it at 40000, which shows that a phone may choose its own chunk sizes.
  const std::string content(70000, 'q');
  ASSERT_TRUE(c.send({{"t", "clip.file.push"}, {"id", 1}, {"name", "big.txt"}, {"size", 70000}}));
  EXPECT_EQ(c.receive(5s), R"({"id":1,"t":"clip.file.ok"})");
  ASSERT_TRUE(c.send({{"t", "clip.file.chunk"}, {"id", 1}, {"seq", 0},
                      {"data", base64Encode(std::string_view(content).substr(0, 40000))}}));
  ASSERT_TRUE(c.send({{"t", "clip.file.chunk"}, {"id", 1}, {"seq", 1},
                      {"data", base64Encode(std::string_view(content).substr(40000))}}));
  ASSERT_TRUE(c.send({{"t", "clip.file.done"}, {"id", 1}}));
  // Chunks are not acknowledged, so the next line after the acceptance is already the answer to
  // done.
  auto saved = c.receive(5s);
  ASSERT_TRUE(saved);
  const std::string path = joinPath(dir(), "big.txt");
  // Compared as parsed JSON, so the escaping of backslashes in a Windows path makes no difference.
  EXPECT_EQ(json::parse(*saved), json({{"t", "clip.file.saved"}, {"id", 1}, {"path", path}}));
  EXPECT_EQ(slurp(path), content);

  // The saved file is now on the clipboard: pulling it sends it back.
  ASSERT_TRUE(c.send({{"t", "clip.file.pull"}, {"id", "back"}}));
  auto meta = c.receive(5s);
  ASSERT_TRUE(meta);
  EXPECT_EQ(json::parse(*meta), json({{"t", "clip.file.meta"}, {"id", "back"}, {"name", "big.txt"},
                                      {"size", 70000}}));
  std::string joined;
  // Expects exactly the two chunks worked out above; the line after them must be the done message.
  for (int i = 0; i < 2; i++) {
    auto line = c.receive(5s);
    ASSERT_TRUE(line);
    auto bytes = base64Decode(json::parse(*line)["data"].get<std::string>());
    ASSERT_TRUE(bytes);
    joined.append(bytes->begin(), bytes->end());
  }
  EXPECT_EQ(joined, content);
  EXPECT_EQ(c.receive(5s), R"({"id":"back","t":"clip.file.done"})");
}

}  // namespace
