#pragma once
// The cast receivers on the network, for the phones that ask: while anyone subscribes,
// "_googlecast._tcp" and "_airplay._tcp" are browsed side by side for 4 s, then a 1 s
// pause, over and over. A receiver not heard in a cycle is listed as stale and is dropped
// 10 s later. Subscribers hear the list whenever its text changes, and only then.
//
//   phone                       scanner
//   cast.scan.sub     ───────▶  (first subscriber: scan loop + capability refresher)
//                     ◀───────  cast.targets (the current list, at once)
//                     ◀───────  cast.targets (each time the list changes)
//   cast.reach        ───────▶  (dial addr:port, 1.5 s, on a task of its own)
//                     ◀───────  cast.reach.res
//   cast.scan.unsub   ───────▶  (last subscriber: stop, forget every receiver)
//
// Lock order: emitMu_ before mu_ before miracastMu_; a cast session's lock comes before mu_.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/worker.h"
#include "platform/cast_net.h"
#include "platform/platform.h"
#include "wire/service.h"
#include "wire/subscribers.h"

inline constexpr std::chrono::seconds kCastBrowseTime{4};
inline constexpr std::chrono::seconds kCastScanPause{1};
inline constexpr std::chrono::seconds kCastEvictAfter{10};
inline constexpr std::chrono::seconds kMiracastRefresh{60};
inline constexpr std::chrono::milliseconds kCastReachLimit{1500};
// Dials running at once, over every phone; more are answered "ok": false at once.
inline constexpr size_t kCastReachMax = 32;
// Anyone on the network can announce receivers: the list keeps this many (the newest;
// stale ones go first) and each text taken from an announcement at most kCastTextMax bytes.
inline constexpr size_t kCastTargetsMax = 64;
inline constexpr size_t kCastTextMax = 256;

inline constexpr const char* kMiracastTargetId = "miracast:wink";
inline constexpr const char* kMiracastTargetName = "Wireless display (Win+K)";

struct castTarget {
  std::string id, name, typ, addr;
  int64_t port = 0;
  std::string model, deviceId;
  bool present = false;
  Clock::Mono lastSeen{};
  // When the listed address was last announced.
  Clock::Mono addrSeen{};
};

// TXT records as a map from lower-cased key to value; records without "=" are skipped.
std::map<std::string, std::string> parseTxt(const std::vector<std::string>& records);

class CastScanner {
 public:
  CastScanner(ServiceBrowsing& browsing, SystemControl& sys, Clock& clock, Log& log);
  ~CastScanner();
  CastScanner(const CastScanner&) = delete;
  CastScanner& operator=(const CastScanner&) = delete;

  // "cast.scan.sub": the list again to a phone already subscribed, else subscribe it.
  void startCastScan(Conn& c);
  // Unsubscribes the phone if it is subscribed.
  void stopCastScan(Conn& c);
  bool subscribed(const Conn& c) const { return subs_.contains(c); }
  void subscribe(Conn& c);
  void unsubscribe(Conn& c);

  // The listed name of a receiver, or empty text.
  std::string targetName(const std::string& id);
  OutMap snapshot();
  void emitIfChanged();

  // What one browse heard. `scan` is the signal of the loop that browsed: once it is
  // raised the entry belongs to a scan that ended and is dropped.
  void upsert(const std::string& serviceType, const BrowsedService& entry, const StopSignal& scan);
  // A browse cycle starts now (the scan loop says so before browsing).
  void beginCycle(Clock::Mono start);
  bool markAbsent(Clock::Mono cycleStart);
  bool evictStale();
  size_t targets();

  // The start-up probe, on a task of its own.
  void castInit();
  void refreshMiracastCapability();
  bool miracastAvailable();

  // "cast.reach": dials on a task of its own and answers the phone.
  void castReachReply(Conn& c, const std::string& addr, int64_t port, const std::string& rid);
  // Ends the phone's dials (they answer "ok": false); for its close hook.
  void endReaches(const Conn& c);

  // Ends the scan, the refresher, the probe and every dial; joins them.
  void stop();

 private:
  void scanLoop(const StopSignal& stop);
  void browseOnce(const std::string& serviceType, Clock::Mono deadline, const StopSignal& stop);
  // Starts or stops the capability refresher to match whether anyone subscribes.
  void syncRefresher();
  OutMap itemOf(const castTarget& t) const;
  // Makes room for one more receiver under mu_: the stale one heard of longest ago goes,
  // else the one present that was heard of longest ago.
  void makeRoomLocked();

  ServiceBrowsing& browsing_;
  SystemControl& sys_;
  Clock& clock_;
  Log& log_;

  // Guards targets_, loop_ and the cycle starts; taken around subs_ changes so the
  // first and last subscriber start and stop the loop exactly once.
  std::mutex mu_;
  Subscribers subs_;
  std::map<std::string, castTarget> targets_;
  std::unique_ptr<Worker> loop_;
  Clock::Mono cycleStart_{}, prevCycleStart_{};
  bool closed_ = false;

  // Serialises emissions; guards lastSent_.
  std::mutex emitMu_;
  std::string lastSent_;

  std::mutex miracastMu_;
  bool miracastSupported_ = false, miracastKnown_ = false;

  // Guards the refresher and the start-up probe workers; never held while joining them.
  std::mutex refresherMu_;
  std::unique_ptr<Worker> refresher_, initProbe_;
  bool stopped_ = false;

  struct Reach {
    uint64_t conn = 0;
    std::shared_ptr<std::atomic<bool>> done;
    std::unique_ptr<Worker> worker;
  };
  // Guards reaches_; workers are joined outside it.
  std::mutex reachMu_;
  std::vector<Reach> reaches_;
  bool reachClosed_ = false;
  // Held by stop() from taking the dials until they are joined, so a phone's close hook
  // that found none of its own waits for them; taken before reachMu_.
  std::mutex reachJoinMu_;
};
