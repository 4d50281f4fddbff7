#pragma once
// Whole files between a phone and the clipboard. A pushed file is saved under the
// Downloads folder and put on the clipboard as a one-file drop list; a pulled file is the
// first one the user copied, sent in Base64 chunks.
//
//   push:  phone -> clip.file.push {id, name, size}   host -> clip.file.ok | clip.file.err
//          phone -> clip.file.chunk {id, seq, data}*  (no reply; clip.file.err on bad data)
//          phone -> clip.file.done {id}               host -> clip.file.saved {path} | err
//   pull:  phone -> clip.file.pull {id}
//          host  -> clip.file.meta {name, size}, clip.file.chunk {seq, data}*, clip.file.done
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/platform.h"
#include "wire/service.h"


// The largest file in either direction.
inline constexpr int64_t kClipFileLimit = 33554432;
// File bytes per outgoing chunk: 65,536 Base64 characters.
inline constexpr size_t kClipChunkBytes = 49152;
// Names tried for one saved file before giving up. Only a folder whose every status query
// fails gets this far; without a bound that search would never end.
inline constexpr int kDedupeCandidates = 10000;

// What a status query says of a path. Only "missing" makes a path free.
enum class PathState { missing, present, unknown };
using PathStatus = std::function<PathState(const std::string& path)>;
PathState queryPathStatus(const std::string& path);

// The last element of whatever path the phone sent; never leaves the folder it is joined to.
std::string sanitizeName(std::string_view name);
// The folder joined with the name, or with "stem (n)ext" for the first free n from 2.
// Nothing when no candidate was free.
std::optional<std::string> dedupePath(const std::string& folder, const std::string& name,
                                      const PathStatus& status = queryPathStatus);
// Downloads/Solvaray; empty when the Downloads folder is unknown.
std::string clipDownloadDir(Platform& platform);

std::optional<std::string> getClipboardFile(Clipboard& clipboard);
bool setClipboardFile(Clipboard& clipboard, const std::string& path);

// The one incoming transfer of the whole host, shared by every connection: the newest
// push wins. Pulls do not touch it.
class ClipboardFiles {
 public:
  ClipboardFiles(Platform& platform, Log& log, PathStatus status = queryPathStatus);

  void push(Conn& c, const msg& m);
  void chunk(Conn& c, const msg& m);
  void done(Conn& c, const msg& m);
  void pull(Conn& c, const msg& m);

  // The identifier of the transfer in progress; empty when none.
  std::string activeId() const;

 private:
  struct incomingClip {
    std::string id;  // empty when no transfer is active
    std::string name;
    int64_t size = 0;
    std::string data;
  };

  Platform& platform_;
  Log& log_;
  PathStatus status_;
  mutable std::mutex mu_;  // guards slot_
  incomingClip slot_;
  // Choosing a free name and writing the file happen as one step, so two saves never
  // pick the same name.
  std::mutex saveMu_;
};
