#pragma once
// The display topology and the display-required power request, with the meanings of the
// Win32 calls of the same names. Called from the cast session's runner and its power
// holder; every call stands alone.
#include <cstdint>
#include <vector>

// Results of the topology calls, with the system's values.
inline constexpr int32_t kDisplayOk = 0, kDisplayInsufficientBuffer = 122, kDisplayNotSupported = 50;
// The output technology of a wireless display.
inline constexpr uint32_t kOutputTechnologyMiracast = 15;

class Display {
 public:
  virtual ~Display() = default;
  // GetDisplayConfigBufferSizes for the active paths: a result code, and the path and
  // mode counts when it is kDisplayOk.
  virtual int32_t activePathBufferSizes(uint32_t& pathCount, uint32_t& modeCount) = 0;
  // QueryDisplayConfig for the active paths with room for the given counts: a result code
  // (kDisplayInsufficientBuffer when the topology grew since the counts were read), and
  // on kDisplayOk the output technology of each returned path's target.
  virtual int32_t queryActivePaths(uint32_t pathCount, uint32_t modeCount,
                                   std::vector<uint32_t>& outputTechnologies) = 0;
  // SetThreadExecutionState: while set on a thread, the display stays on. The request
  // belongs to the calling thread, so set and clear must come from the same one.
  virtual bool setDisplayRequired(bool on) = 0;
};
