// The display topology (for a wireless display among the active paths) and the
// display-required power request. The topology calls are looked up by name on first use:
// older systems lack them, and then there is no topology to read.
#include "platform/win32/win32_display.h"

#include <windows.h>

#include <mutex>

namespace {

// QDC_ONLY_ACTIVE_PATHS.
constexpr UINT32 kOnlyActivePaths = 2;

struct TopologyApi {
  using Sizes = LONG(WINAPI*)(UINT32, UINT32*, UINT32*);
  using Query = LONG(WINAPI*)(UINT32, UINT32*, DISPLAYCONFIG_PATH_INFO*, UINT32*, DISPLAYCONFIG_MODE_INFO*,
                              DISPLAYCONFIG_TOPOLOGY_ID*);
  Sizes sizes = nullptr;
  Query query = nullptr;

  // Each pointer stays null on its own when its name is not found, so callers test the one they
  // need.
  static TopologyApi bind() {
    TopologyApi a;
    HMODULE m = GetModuleHandleW(L"user32.dll");
    if (!m) m = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return a;
    a.sizes = reinterpret_cast<Sizes>(reinterpret_cast<void*>(GetProcAddress(m, "GetDisplayConfigBufferSizes")));
    a.query = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(m, "QueryDisplayConfig")));
    return a;
  }
};

// Source info takes 20 bytes, then adapter, target id and mode index take 16, which puts
// outputTechnology at 20 + 16 = 36.
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == 72 && offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo.outputTechnology) == 36,
              "the path record as the system lays it out");
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == 64);

class Win32Display final : public Display {
 public:
  // The counts are written on success alone. They describe this moment: a display added before
  // queryActivePaths can leave its arrays too small and make it fail.
  int32_t activePathBufferSizes(uint32_t& pathCount, uint32_t& modeCount) override {
    const TopologyApi& api = topology();
    if (!api.sizes) return kDisplayNotSupported;
    UINT32 p = 0, m = 0;
    LONG r = api.sizes(kOnlyActivePaths, &p, &m);
    if (r == ERROR_SUCCESS) {
      pathCount = p;
      modeCount = m;
    }
    return static_cast<int32_t>(r);
  }

  int32_t queryActivePaths(uint32_t pathCount, uint32_t modeCount, std::vector<uint32_t>& out) override {
    const TopologyApi& api = topology();
    if (!api.query) return kDisplayNotSupported;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
    // One spare mode record keeps the array from being empty.
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(static_cast<size_t>(modeCount) + 1);
    // Going in, these are the room in each array; coming back, the records filled, which may be
    // fewer, so the loop below stops at p.
    UINT32 p = pathCount, m = modeCount + 1;
    LONG r = api.query(kOnlyActivePaths, &p, paths.data(), &m, modes.data(), nullptr);
    if (r != ERROR_SUCCESS) return static_cast<int32_t>(r);
    out.clear();
    for (UINT32 i = 0; i < p && i < paths.size(); i++)
      out.push_back(static_cast<uint32_t>(paths[i].targetInfo.outputTechnology));
    return kDisplayOk;
  }

  bool setDisplayRequired(bool on) override {
    // ES_CONTINUOUS makes the state last until the same thread sets another, so on and off must
    // come from one thread. The call returns the previous state, or zero on failure.
    EXECUTION_STATE s = on ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS;
    return SetThreadExecutionState(s) != 0;
  }

 private:
  const TopologyApi& topology() {
    // Concurrent first callers wait here until the one bind has finished; after that api_ is only
    // read.
    std::call_once(once_, [this] { api_ = TopologyApi::bind(); });
    return api_;
  }
  std::once_flag once_;
  TopologyApi api_;
};

}  // namespace

std::unique_ptr<Display> makeWin32Display() { return std::make_unique<Win32Display>(); }
