/*
 * Connects the clipboard messages to their handlers. Text is read and written here through the
 * clipboard helpers, while file messages go straight to the shared files member, which keeps the
 * incoming transfer between messages. The routes capture this, so the service must outlive them.
 */
#include "clipboard/clip_service.h"

#include "clipboard/clip_text.h"

ClipboardService::ClipboardService(Platform& platform, Log& log, PathStatus status)
    : files(platform, log, std::move(status)), clipboard_(platform.clipboard()), log_(log) {}

void ClipboardService::registerRoutes(Routes& r) {
  r.route("clip.get", Tier::extended, [this](Conn& c, const msg& m) { get(c, m); });
  r.route("clip.set", Tier::extended, [this](Conn&, const msg& m) { set(m); });
  r.route("clip.file.push", Tier::extended, [this](Conn& c, const msg& m) { files.push(c, m); });
  r.route("clip.file.chunk", Tier::extended, [this](Conn& c, const msg& m) { files.chunk(c, m); });
  r.route("clip.file.done", Tier::extended, [this](Conn& c, const msg& m) { files.done(c, m); });
  r.route("clip.file.pull", Tier::extended, [this](Conn& c, const msg& m) { files.pull(c, m); });
}

void ClipboardService::get(Conn& c, const msg& m) {
  ClipboardText got = getClipboardText(clipboard_);
  OutMap reply = {{"t", "clip"}, {"id", m.Id}};
  // Each reply carries either the text or an error; a clipboard that could not be opened is also
  // reported as empty.
  if (got.tooLarge)
    reply["err"] = "toolarge";
  else if (got.read)
    reply["s"] = std::move(got.text);
  else
    reply["err"] = "empty";
  c.send(reply);
  log_.logf("clipboard");
}

void ClipboardService::set(const msg& m) {
  // An oversized text is dropped and the phone gets no reply.
  if (m.S.size() <= kClipTextLimit) (void)setClipboardText(clipboard_, m.S);
  log_.logf("clipboard");
}
