#pragma once
// An X server of the test's own, and a connection to it that looks and clicks, with no
// Xlib in sight: its names (Window, Display, Status, None) are the seam's too.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Xvfb on a display number it picks itself, with the desktop's DPI set the way a desktop
// sets it (the Xft.dpi resource). Gone with the object.
class LocalXvfb {
 public:
  static bool available();
  // dpi 0 leaves the resource unset.
  explicit LocalXvfb(int dpi, const char* size = "1920x1200x24");
  ~LocalXvfb();
  LocalXvfb(const LocalXvfb&) = delete;
  LocalXvfb& operator=(const LocalXvfb&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // The root window's resource string, which clients read when they connect.
  void setResources(const std::string& text);

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The test's own connection: what a person sees and does.
class XViewer {
 public:
  explicit XViewer(const std::string& display);
  ~XViewer();
  XViewer(const XViewer&) = delete;
  XViewer& operator=(const XViewer&) = delete;
  bool ok() const { return d_ != nullptr; }

  // The window's pixels, 0xRRGGBB each, rows top-down; empty when it cannot be read.
  std::vector<uint32_t> grab(unsigned long window, int32_t width, int32_t height);
  // A left click at client pixels, through XTest.
  void click(unsigned long window, int32_t x, int32_t y);
  // A key pressed and let go, by its keysym name ("Escape", "Return").
  void key(const char* name);
  // The window that has the keyboard focus.
  unsigned long focused();
  void resize(unsigned long window, int32_t width, int32_t height);
  // What the window manager's close box sends.
  void askToClose(unsigned long window);
  // The window's title, resource class and minimum size as the window manager reads them.
  std::string title(unsigned long window);
  std::string resourceClass(unsigned long window);
  std::pair<int32_t, int32_t> minimumSize(unsigned long window);

 private:
  void* d_ = nullptr;
};

// Keeps the picture as PNG in the folder the SOLVARAY_SHOTS variable names, if any.
void keepShot(const std::vector<uint32_t>& px, int32_t w, int32_t h, const std::string& name);
