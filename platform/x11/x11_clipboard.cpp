#include "platform/x11/x11_clipboard.h"

#include <poll.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include "base/worker.h"
#include "platform/x11/wake_pipe.h"
#include "platform/x11/x11_xlib.h"

namespace {

// Larger text goes by INCR, in chunks of this size: well under any server's request limit.
constexpr size_t kIncrAbove = 256 * 1024, kIncrChunk = 64 * 1024;
// How long another program may take to answer one step of a read, and the whole read.
constexpr auto kReadStep = std::chrono::seconds(2), kReadWhole = std::chrono::seconds(10);
// A reader that stops taking chunks is given up after this, and at most this many are
// served at once: a stalled or vanished program must not hold our text forever.
constexpr auto kTransferIdle = std::chrono::seconds(5);
constexpr size_t kTransfersAtOnce = 8;

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// STRING is Latin-1: what it cannot carry becomes "?".
std::string utf8ToLatin1(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n == 2 && i + 1 < s.size()) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    out.push_back(cp <= 0xFF && (n == 1 || n == 2) ? static_cast<char>(cp) : '?');
    i += n;
  }
  return out;
}

// Bytes the text would take as a block of UTF-16 with its NUL, as the phone's limit counts.
size_t blockBytes(std::string_view utf8) {
  size_t units = 1;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units++;
    if (c >= 0xF0) units++;
  }
  return units * 2;
}

// Waits for an event the predicate wants on a connection only this caller uses, dropping others.
template <class Pred>
std::optional<XEvent> waitEvent(XDisplay* d, Pred want, std::chrono::steady_clock::time_point until) {
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (want(e)) return e;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(XDisplay* owner, XDisplay* reader) : od_(owner), rd_(reader) {
    ow_ = XCreateSimpleWindow(od_, DefaultRootWindow(od_), 0, 0, 1, 1, 0, 0, 0);
    freshReaderWindow();
    for (auto [d, a] : {std::pair{od_, &o_}, {rd_, &r_}}) {
      a->clipboard = XInternAtom(d, "CLIPBOARD", False);
      a->targets = XInternAtom(d, "TARGETS", False);
      a->utf8 = XInternAtom(d, "UTF8_STRING", False);
      a->incr = XInternAtom(d, "INCR", False);
      a->prop = XInternAtom(d, "SOLVARAY_CLIP", False);
    }
    owner_.start([this](const StopSignal& stop) { serve(stop); });
  }
  ~X11Clipboard() override {
    owner_.requestStop();
    wake_.wake();
    owner_.stop();
    XDestroyWindow(od_, ow_);
    XCloseDisplay(od_);
    XDestroyWindow(rd_, rw_);
    XCloseDisplay(rd_);
  }

  bool open() override {
    std::lock_guard<std::mutex> lk(openMu_);
    if (open_) return false;
    open_ = true;
    return true;
  }
  void close() override {
    std::lock_guard<std::mutex> lk(openMu_);
    open_ = false;
  }

  bool hasText() override {
    {
      std::lock_guard<std::mutex> lk(ownMu_);
      if (owned_) return true;
    }
    std::lock_guard<std::mutex> lk(readMu_);
    return XGetSelectionOwner(rd_, r_.clipboard) != 0;
  }

  bool empty() override {
    if (!isOpen()) return false;
    std::lock_guard<std::mutex> lk(ownMu_);
    files_.clear();
    if (owned_) {
      owned_.reset();
      XSetSelectionOwner(od_, o_.clipboard, 0, CurrentTime);
      XFlush(od_);
    }
    return true;
  }

  TextRead text(size_t maxBlockBytes) override {
    TextRead r;
    if (!isOpen()) return r;
    std::optional<std::string> t;
    {
      std::lock_guard<std::mutex> lk(ownMu_);
      if (owned_) t = *owned_;
    }
    if (!t) {
      // UTF-8 takes at most one and a half bytes for each byte of the block.
      size_t cap = maxBlockBytes / 2 * 3 + 16;
      std::lock_guard<std::mutex> lk(readMu_);
      bool over = false;
      t = convert(r_.utf8, cap, over);
      // An owner that did not answer at all is not asked a second time.
      if (!t && !over && !unanswered_) {
        t = convert(XA_STRING, cap, over);
        if (t) t = latin1ToUtf8(*t);
      }
      if (over) {
        r.outcome = TextRead::Outcome::tooLarge;
        return r;
      }
    }
    if (!t) return r;
    if (blockBytes(*t) > maxBlockBytes) {
      r.outcome = TextRead::Outcome::tooLarge;
      return r;
    }
    r.text = t->substr(0, t->find('\0'));
    r.outcome = TextRead::Outcome::read;
    return r;
  }

  bool setText(std::string_view text) override {
    if (!isOpen()) return false;
    std::lock_guard<std::mutex> lk(ownMu_);
    owned_ = std::make_shared<const std::string>(text);
    files_.clear();
    XSetSelectionOwner(od_, o_.clipboard, ow_, CurrentTime);
    bool ours = XGetSelectionOwner(od_, o_.clipboard) == ow_;
    if (!ours) owned_.reset();
    // That round trip may have queued a request the owner's poll will not see.
    wake_.wake();
    return ours;
  }

  std::optional<std::string> firstFile() override {
    if (!isOpen()) return std::nullopt;
    std::lock_guard<std::mutex> lk(ownMu_);
    if (files_.empty()) return std::nullopt;
    return files_;
  }

  bool setFile(std::string_view path) override {
    if (!isOpen()) return false;
    std::lock_guard<std::mutex> lk(ownMu_);
    files_ = std::string(path);
    return true;
  }

 private:
  struct Atoms {
    Atom clipboard = 0, targets = 0, utf8 = 0, incr = 0, prop = 0;
  };
  // A large answer being handed over in chunks, one each time the requestor deletes the last.
  struct Transfer {
    XWindow requestor = 0;
    Atom property = 0, type = 0;
    std::shared_ptr<const std::string> data;
    size_t sent = 0;
    std::chrono::steady_clock::time_point lastStep;
  };

  bool isOpen() {
    std::lock_guard<std::mutex> lk(openMu_);
    return open_;
  }

  // The owner's loop: answers under the lock setText takes to change what we own, then
  // sleeps on the connection and the wake pipe (a stop, or events setText's round trip
  // queued); while large answers are under way it looks at their age each second.
  void serve(const StopSignal& stop) {
    while (!stop.raised()) {
      bool handing;
      {
        std::lock_guard<std::mutex> lk(ownMu_);
        while (XPending(od_) > 0) {
          XEvent e;
          XNextEvent(od_, &e);
          if (e.type == SelectionRequest) answer(e.xselectionrequest);
          if (e.type == SelectionClear && e.xselectionclear.selection == o_.clipboard) owned_.reset();
          if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) nextChunk(e.xproperty);
        }
        dropStalled();
        handing = !transfers_.empty();
      }
      pollfd p[2] = {{ConnectionNumber(od_), POLLIN, 0}, {wake_.readEnd(), POLLIN, 0}};
      poll(p, 2, handing ? 1000 : -1);
      wake_.drain();
    }
  }

  void dropStalled() {
    auto now = std::chrono::steady_clock::now();
    for (size_t i = transfers_.size(); i-- > 0;) {
      if (now - transfers_[i].lastStep < kTransferIdle) continue;
      XWindow w = transfers_[i].requestor;
      transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(i));
      stopWatching(w);
    }
  }

  // Leaves the requestor's property changes alone once no transfer to it is left.
  void stopWatching(XWindow w) {
    for (const Transfer& t : transfers_)
      if (t.requestor == w) return;
    XSelectInput(od_, w, NoEventMask);
    XFlush(od_);
  }

  void answer(const XSelectionRequestEvent& q) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = od_;
    ev.requestor = q.requestor;
    ev.selection = q.selection;
    ev.target = q.target;
    ev.time = q.time;
    // Clients of the old convention name no property: the target stands for it.
    ev.property = q.property != 0 ? q.property : q.target;
    if (!owned_ || q.selection != o_.clipboard) {
      ev.property = 0;
    } else if (q.target == o_.targets) {
      Atom offered[] = {o_.targets, o_.utf8, XA_STRING};
      XChangeProperty(od_, q.requestor, ev.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 3);
    } else if (q.target == o_.utf8 || q.target == XA_STRING) {
      auto data = q.target == XA_STRING ? std::make_shared<const std::string>(utf8ToLatin1(*owned_)) : owned_;
      // A second request for the same property starts that transfer over.
      std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == q.requestor && t.property == ev.property; });
      if (data->size() > kIncrAbove && transfers_.size() >= kTransfersAtOnce) {
        ev.property = 0;
      } else if (data->size() > kIncrAbove) {
        XSelectInput(od_, q.requestor, PropertyChangeMask);
        long size = static_cast<long>(data->size());
        XChangeProperty(od_, q.requestor, ev.property, o_.incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers_.push_back({q.requestor, ev.property, q.target, data, 0, std::chrono::steady_clock::now()});
      } else {
        XChangeProperty(od_, q.requestor, ev.property, q.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
      }
    } else {
      ev.property = 0;
    }
    XEvent out{};
    out.xselection = ev;
    XSendEvent(od_, q.requestor, False, 0, &out);
    XFlush(od_);
  }

  void nextChunk(const XPropertyEvent& p) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != p.window || it->property != p.atom) continue;
      size_t n = std::min(kIncrChunk, it->data->size() - it->sent);
      XChangeProperty(od_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->sent), static_cast<int>(n));
      it->sent += n;
      it->lastStep = std::chrono::steady_clock::now();
      // The empty chunk that ends it has been written: the transfer is over.
      if (n == 0) {
        XWindow w = it->requestor;
        transfers_.erase(it);
        stopWatching(w);
      }
      XFlush(od_);
      return;
    }
  }

  // Reads the selection as the target; nothing when no one offers it. `over` says the
  // text passed cap and was not read to its end.
  std::optional<std::string> convert(Atom target, size_t cap, bool& over) {
    std::optional<std::string> got = convertOnce(target, cap, over);
    // A read given up midway may leave its owner writing to our window: the next read
    // gets a window of its own.
    if (!got && readBroken_) freshReaderWindow();
    return got;
  }

  void freshReaderWindow() {
    if (rw_ != 0) XDestroyWindow(rd_, rw_);
    rw_ = XCreateSimpleWindow(rd_, DefaultRootWindow(rd_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(rd_, rw_, PropertyChangeMask);
    XFlush(rd_);
    readBroken_ = false;
  }

  std::optional<std::string> convertOnce(Atom target, size_t cap, bool& over) {
    auto whole = std::chrono::steady_clock::now() + kReadWhole;
    auto step = [&] { return std::min(whole, std::chrono::steady_clock::now() + kReadStep); };
    XDeleteProperty(rd_, rw_, r_.prop);
    XConvertSelection(rd_, r_.clipboard, target, r_.prop, rw_, CurrentTime);
    XFlush(rd_);
    readBroken_ = true;
    std::optional<XEvent> got = waitEvent(
        rd_, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == rw_; }, step());
    unanswered_ = !got;
    if (!got) return std::nullopt;
    readBroken_ = false;
    if (got->xselection.property == 0) return std::nullopt;
    Atom type = 0;
    std::string first;
    if (!take(type, first)) return std::nullopt;
    if (type != r_.incr) return first;
    // INCR: each chunk is read and deleted, which asks for the next; an empty one ends it.
    readBroken_ = true;
    std::string all;
    for (;;) {
      std::optional<XEvent> e = waitEvent(
          rd_,
          [&](const XEvent& x) {
            return x.type == PropertyNotify && x.xproperty.window == rw_ && x.xproperty.atom == r_.prop &&
                   x.xproperty.state == PropertyNewValue;
          },
          step());
      if (!e) return std::nullopt;
      std::string chunk;
      if (!take(type, chunk)) return std::nullopt;
      if (chunk.empty()) {
        readBroken_ = false;
        return all;
      }
      all += chunk;
      if (all.size() > cap) {
        over = true;
        return std::nullopt;
      }
    }
  }

  // The whole property as bytes, deleted once read.
  bool take(Atom& type, std::string& out) {
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(rd_, rw_, r_.prop, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n, &after,
                           &data) != Success)
      return false;
    if (data) {
      out.assign(reinterpret_cast<char*>(data), n * static_cast<size_t>(format / 8));
      XFree(data);
    }
    return true;
  }

  std::mutex openMu_;
  bool open_ = false;
  // What we own and the owner's connection: the owner's loop and setText.
  std::mutex ownMu_;
  XDisplay* od_;
  XWindow ow_ = 0;
  Atoms o_;
  std::shared_ptr<const std::string> owned_;
  std::string files_;
  std::vector<Transfer> transfers_;
  WakePipe wake_;
  // The reading connection: one read at a time.
  std::mutex readMu_;
  XDisplay* rd_;
  XWindow rw_ = 0;
  Atoms r_;
  // The last read ended before its owner was done with our window; its owner never answered.
  bool readBroken_ = false, unanswered_ = false;
  // Keeps the owner window answering; declared last so it stops first.
  Worker owner_;
};

}  // namespace

std::unique_ptr<Clipboard> makeX11Clipboard(const std::string& display) {
  // Xlib's own handler ends the process on any error, and the windows we answer belong to
  // other programs, which may close them at any moment: a request about a window already
  // gone fails alone. The handler is the process's, so it covers the other connections.
  XSetErrorHandler([](XDisplay*, XErrorEvent*) { return 0; });
  XDisplay* owner = XOpenDisplay(display.c_str());
  if (!owner) return nullptr;
  XDisplay* reader = XOpenDisplay(display.c_str());
  if (!reader) {
    XCloseDisplay(owner);
    return nullptr;
  }
  return std::make_unique<X11Clipboard>(owner, reader);
}
