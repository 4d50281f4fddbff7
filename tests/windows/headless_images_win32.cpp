// The virtual desktop in the Windows tests decodes with the system's component; the test
// program carries no logo resource, so logoPng is empty there.
#include "platform/headless/headless_images.h"
#include "platform/win32/win32_windows.h"

std::unique_ptr<Images> makeHeadlessImages() { return makeWin32Images(); }
