#pragma once
// A top-down 32-bit DIB section selected into a memory DC of its own, for drawing with
// GDI and reading or writing the blue-green-red-x rows directly. Whatever was made is
// given back, in reverse order, when it goes.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

class DibSection {
 public:
  // Empty (false) when the DC or the section cannot be had.
  DibSection(int32_t width, int32_t height);
  ~DibSection();
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;

  explicit operator bool() const { return bits_ != nullptr; }
  HDC dc() const { return dc_; }
  // Every row, top first; empty when there is no section. Call GdiFlush before reading
  // what GDI drew.
  std::span<uint8_t> pixels() const;

 private:
  int32_t w_, h_;
  HDC dc_ = nullptr;
  HBITMAP section_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint8_t* bits_ = nullptr;
};
