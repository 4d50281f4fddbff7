// The notification-area icon and its popup menu, on a hidden window of the main thread.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/win32_desktop.h"

namespace {

constexpr UINT kIconMessage = WM_APP + 10;
// This and kQuitMessage are posted by setTooltip() and quit(), so that the work is done on the
// window's own thread.
constexpr UINT kTooltipMessage = WM_APP + 11;
constexpr UINT kQuitMessage = WM_APP + 12;
constexpr UINT kIconId = 1;

class Win32Tray final : public Tray {
 public:
  // Blocks until the window is destroyed. The thread that calls it owns the window, the icon and
  // the menu, and clicked is called on it. If the window cannot be made it returns without calling
  // ready.
  void run(std::function<void()> ready, std::function<void(Item)> clicked) override {
    clicked_ = std::move(clicked);
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Tray::proc;
    wc.hInstance = module;
    wc.lpszClassName = L"SolvarayTrayWnd";
    RegisterClassExW(&wc);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window that is never shown: only those hear that the taskbar came back.
    HWND h = CreateWindowExW(0, wc.lpszClassName, L"Solvaray Host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                             module, this);
    if (!h) return;
    // Stored before addIcon(), because iconData() takes the window from hwnd_.
    hwnd_.store(h);
    addIcon();
    ready();
    // A quit() that came before hwnd_ was stored found no window to post to and left only its
    // flag.
    if (quit_.load()) PostMessageW(h, kQuitMessage, 0, 0);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    hwnd_.store(nullptr);
  }

  void quit() override {
    // The flag is set before the window is looked up, and run() does the two in the opposite
    // order, so at least one side sees the other.
    quit_.store(true);
    if (HWND h = hwnd_.load()) PostMessageW(h, kQuitMessage, 0, 0);
  }

  void setTooltip(std::string_view text) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      tooltip_ = toWide(text);
    }
    // With no window yet the text is only kept, and addIcon() picks it up later.
    if (HWND h = hwnd_.load()) PostMessageW(h, kTooltipMessage, 0, 0);
  }

  Item addItem(std::string_view title, std::string_view tooltip) override { return add(-1, false, title, tooltip); }
  Item addSubItem(Item parent, std::string_view title, std::string_view tooltip) override {
    return add(parent, false, title, tooltip);
  }
  void addSeparator() override { add(-1, true, "", ""); }
  void setTitle(Item item, std::string_view title) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (Entry* e = at(item)) e->title = toWide(title);
  }
  void setItemTooltip(Item item, std::string_view tooltip) override {
    // Popup menus show no tooltips; kept for the day they do.
    std::lock_guard<std::mutex> lk(mu_);
    if (Entry* e = at(item)) e->tooltip = toWide(tooltip);
  }
  void setEnabled(Item item, bool enabled) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (Entry* e = at(item)) e->enabled = enabled;
  }
  void setVisible(Item item, bool visible) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (Entry* e = at(item)) e->visible = visible;
  }

 private:
  struct Entry {
    Item parent = -1;
    bool separator = false;
    std::wstring title, tooltip;
    bool enabled = true, visible = true;
  };

  // An item's id is its index. Entries are never removed, only hidden, so an id stays good;
  // separators use one up too. With two entries present the next gets id 2.
  Item add(Item parent, bool separator, std::string_view title, std::string_view tooltip) {
    std::lock_guard<std::mutex> lk(mu_);
    items_.push_back({parent, separator, toWide(title), toWide(tooltip)});
    return static_cast<Item>(items_.size() - 1);
  }
  // The caller holds mu_, and must not keep the pointer past it: a later add() may move the
  // entries.
  Entry* at(Item item) {
    if (item < 0 || static_cast<size_t>(item) >= items_.size()) return nullptr;
    return &items_[static_cast<size_t>(item)];
  }

  // Takes mu_ itself, so it must not be called with the lock held. A tooltip too long for szTip is
  // cut, terminator included.
  NOTIFYICONDATAW iconData(UINT flags) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd_.load();
    d.uID = kIconId;
    d.uFlags = flags;
    d.uCallbackMessage = kIconMessage;
    d.hIcon = icon_;
    std::lock_guard<std::mutex> lk(mu_);
    lstrcpynW(d.szTip, tooltip_.c_str(), static_cast<int>(std::size(d.szTip)));
    return d;
  }

  void addIcon() {
    // Loaded once and used again when the taskbar comes back; WM_DESTROY frees it.
    if (!icon_)
      icon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    NOTIFYICONDATAW d = iconData(NIF_ICON | NIF_TIP | NIF_MESSAGE);
    Shell_NotifyIconW(NIM_ADD, &d);
  }

  // The menu as it stands now: hidden items left out, disabled ones greyed. A command's
  // number is its item's id plus one.
  static HMENU buildMenu(const std::vector<Entry>& items, Item parent) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    // Starts true so that no separator opens the menu. Hidden items leave it alone, so two
    // separators with only hidden items between them show as one line.
    bool lastWasSeparator = true;
    for (size_t i = 0; i < items.size(); i++) {
      const Entry& e = items[i];
      if (e.parent != parent || !e.visible) continue;
      if (e.separator) {
        if (!lastWasSeparator) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        lastWasSeparator = true;
        continue;
      }
      lastWasSeparator = false;
      UINT flags = MF_STRING | (e.enabled ? 0 : MF_GRAYED);
      bool hasChildren = false;
      for (const Entry& c : items)
        if (c.parent == static_cast<Item>(i)) hasChildren = true;
      // An entry with children opens a submenu and is no command itself. If the submenu cannot be
      // made, the entry is added as a plain command.
      HMENU sub = hasChildren ? buildMenu(items, static_cast<Item>(i)) : nullptr;
      if (sub)
        AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), e.title.c_str());
      else
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(i + 1), e.title.c_str());
    }
    return menu;
  }

  void popup(HWND h) {
    // Works on a copy, so the lock is free while the menu is open and the click handler can call
    // the setters without deadlock.
    std::vector<Entry> items;
    {
      std::lock_guard<std::mutex> lk(mu_);
      items = items_;
    }
    HMENU menu = buildMenu(items, -1);
    if (!menu) return;
    POINT pt{};
    GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(h);
    UINT cmd = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, h, nullptr));
    // The system's known remedy for a notification-area menu: a message to the window after
    // TrackPopupMenu, so the next menu does not close at once.
    PostMessageW(h, WM_NULL, 0, 0);
    // Submenus attached to the menu are destroyed with it.
    DestroyMenu(menu);
    // Zero means nothing was chosen, which is why commands start at one: cmd 3 is item 2.
    if (cmd != 0 && clicked_) clicked_(static_cast<Item>(cmd - 1));
  }

  // CreateWindowExW was given the object, and WM_NCCREATE is where it arrives. Messages before
  // that find no object and get the default handling.
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCCREATE)
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, m, w, l);
    return self->onMessage(h, m, w, l);
  }

  LRESULT onMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The number is known only at run time, so it cannot be a case below. Zero would mean the
    // registration failed, and zero is also WM_NULL, which popup() posts.
    if (m == taskbarCreated_ && taskbarCreated_ != 0) {
      // The shell restarted: the icon must be added again.
      addIcon();
      return 0;
    }
    switch (m) {
      case kIconMessage:
        if (LOWORD(l) == WM_RBUTTONUP || LOWORD(l) == WM_LBUTTONUP || LOWORD(l) == WM_CONTEXTMENU) popup(h);
        return 0;
      case kTooltipMessage: {
        NOTIFYICONDATAW d = iconData(NIF_TIP);
        Shell_NotifyIconW(NIM_MODIFY, &d);
        return 0;
      }
      case kQuitMessage:
        // Only the thread that created a window can destroy it, hence the posted message.
        DestroyWindow(h);
        return 0;
      case WM_DESTROY: {
        // The shell finds the icon by window and id alone. hwnd_ is still set here, as run()
        // clears it only after its loop.
        NOTIFYICONDATAW d = iconData(0);
        Shell_NotifyIconW(NIM_DELETE, &d);
        if (icon_) DestroyIcon(icon_);
        icon_ = nullptr;
        PostQuitMessage(0);
        return 0;
      }
      case WM_ENDSESSION:
        // w is false when the session's end was called off; the icon then stays.
        if (w) DestroyWindow(h);
        return 0;
      default:
        return DefWindowProcW(h, m, w, l);
    }
  }

  // Guards items_ and tooltip_. The icon, the callback and the taskbar message number are used by
  // the window's thread alone.
  std::mutex mu_;
  std::vector<Entry> items_;
  std::wstring tooltip_;
  std::function<void(Item)> clicked_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<bool> quit_{false};
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
};

}  // namespace

std::unique_ptr<Tray> makeWin32Tray() { return std::make_unique<Win32Tray>(); }
