// The system clipboard: Unicode text (format 13) and the file-drop list (format 15), each
// in a movable global block.
#include "platform/win32/win32_clipboard.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstring>

#include "platform/win32/wide.h"

namespace {

// A movable block this program owns until the clipboard takes it; freed otherwise.
class OwnedBlock {
 public:
  explicit OwnedBlock(SIZE_T bytes) : h_(GlobalAlloc(GMEM_MOVEABLE, bytes)) {}
  ~OwnedBlock() {
    if (h_) GlobalFree(h_);
  }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  HGLOBAL get() const { return h_; }
  // Gives the block to the clipboard; on success the clipboard frees it, not us.
  bool handOver(UINT format) {
    if (!SetClipboardData(format, h_)) return false;
    h_ = nullptr;
    return true;
  }

 private:
  HGLOBAL h_;
};

// A block locked for the life of this object.
class LockedBlock {
 public:
  explicit LockedBlock(HGLOBAL h) : h_(h), p_(h ? GlobalLock(h) : nullptr) {}
  ~LockedBlock() {
    if (p_) GlobalUnlock(h_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  void* get() const { return p_; }

 private:
  HGLOBAL h_;
  void* p_;
};

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class Win32Clipboard final : public Clipboard {
 public:
  bool open() override { return OpenClipboard(nullptr) != 0; }
  void close() override { CloseClipboard(); }
  bool hasText() override { return IsClipboardFormatAvailable(CF_UNICODETEXT) != 0; }
  bool empty() override { return EmptyClipboard() != 0; }

  TextRead text(size_t maxBlockBytes) override {
    TextRead r;
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) return r;
    SIZE_T bytes = GlobalSize(h);
    if (bytes > maxBlockBytes) {
      r.outcome = TextRead::Outcome::tooLarge;
      return r;
    }
    LockedBlock lock(h);
    if (!lock.get()) return r;
    const wchar_t* units = static_cast<const wchar_t*>(lock.get());
    size_t n = bytes / sizeof(wchar_t), len = 0;
    while (len < n && units[len] != 0) len++;
    r.text = fromWide(std::wstring_view(units, len));
    r.outcome = TextRead::Outcome::read;
    return r;
  }

  bool setText(std::string_view text) override {
    std::wstring w = toWide(text);
    OwnedBlock block((w.size() + 1) * sizeof(wchar_t));
    if (!block.get()) return false;
    {
      LockedBlock lock(block.get());
      if (!lock.get()) return false;
      std::memcpy(lock.get(), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    }
    return block.handOver(CF_UNICODETEXT);
  }

  std::optional<std::string> firstFile() override {
    HANDLE h = GetClipboardData(CF_HDROP);
    if (!h) return std::nullopt;
    LockedBlock lock(h);
    if (!lock.get()) return std::nullopt;
    HDROP drop = static_cast<HDROP>(h);
    if (DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0) == 0) return std::nullopt;
    wchar_t path[4096] = {};
    UINT len = DragQueryFileW(drop, 0, path, 4096);
    if (len == 0) return std::nullopt;
    return fromWide(std::wstring_view(path, len));
  }

  // The drop list: a 20-byte DROPFILES header (list at offset 20, drop point 0,0, not in
  // the non-client area, wide characters), the path, its terminator and the list's.
  bool setFile(std::string_view path) override {
    std::wstring w = toWide(path);
    const size_t bytes = 24 + 2 * w.size();
    OwnedBlock block(bytes);
    if (!block.get()) return false;
    {
      LockedBlock lock(block.get());
      if (!lock.get()) return false;
      uint8_t* p = static_cast<uint8_t*>(lock.get());
      std::memset(p, 0, bytes);
      putU32(p, 20);
      putU32(p + 16, 1);
      std::memcpy(p + 20, w.data(), 2 * w.size());
    }
    return block.handOver(CF_HDROP);
  }
};

}  // namespace

std::unique_ptr<Clipboard> makeWin32Clipboard() { return std::make_unique<Win32Clipboard>(); }
