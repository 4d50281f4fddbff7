#pragma once
// The notification-area icon and its menu. The host has no main window: this is its
// whole presence. The tray's loop owns the main thread until quit.
#include <functional>
#include <string_view>

class Tray {
 public:
  using Item = int;
  virtual ~Tray() = default;

  // Shows the program's icon and runs until quit. `ready` is called once on the tray's
  // thread when the icon exists; each click on an item is handed to `clicked` on the
  // tray's thread, which must not block.
  virtual void run(std::function<void()> ready, std::function<void(Item)> clicked) = 0;
  // Ends the loop; safe from any thread and more than once.
  virtual void quit() = 0;

  // The menu, built and changed from any thread. Hidden items are left out of the menu;
  // disabled ones are shown greyed.
  virtual void setTooltip(std::string_view text) = 0;
  virtual Item addItem(std::string_view title, std::string_view tooltip) = 0;
  virtual Item addSubItem(Item parent, std::string_view title, std::string_view tooltip) = 0;
  virtual void addSeparator() = 0;
  virtual void setTitle(Item item, std::string_view title) = 0;
  virtual void setItemTooltip(Item item, std::string_view tooltip) = 0;
  virtual void setEnabled(Item item, bool enabled) = 0;
  virtual void setVisible(Item item, bool visible) = 0;
};
