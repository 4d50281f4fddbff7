#pragma once
// What the host answers a browser on the phone port: the page's files, and the one door
// to the protocol, the WebSocket at "/ws", opened only to the page itself.
#include <functional>
#include <string>
#include <string_view>

#include "web/http_request.h"
#include "web/page.h"

struct WebAnswer {
  int status = 0;
  std::string head;  // status line and headers, through the blank line
  std::string body;  // empty for HEAD and 304
  // 101: the connection is a WebSocket from here on.
  bool upgrade = false;
};

class PhonePage {
 public:
  // `ownName` says whether a ".local" name is this computer's.
  PhonePage(PageAssets assets, std::function<bool(std::string_view name)> ownName);

  WebAnswer answer(const HttpRequest& r) const;
  // For a request that never parsed: 400, 408 or 431.
  WebAnswer failure(int status) const;

  // Whether a Host header value names this computer the way a page on it would: an IP
  // literal, "localhost" or its own ".local" name, with an optional port.
  bool hostAllowed(std::string_view host) const;

 private:
  WebAnswer make(int status, std::string_view type, std::string body, const std::string& extraHeaders,
                 const std::string* host, bool headOnly) const;
  WebAnswer upgrade(const HttpRequest& r) const;

  PageAssets assets_;
  std::function<bool(std::string_view)> ownName_;
};

const char* httpReason(int status);
