/*
 * Answers a browser's requests from a table of page files and decides whether a request may become
 * a WebSocket. answer checks the Host count, sends /ws to upgrade and looks other paths up in the
 * table. Each answer is put together in make, which adds the content policy and the framing
 * headers. hostAllowed serves both make and upgrade, so the name a browser used is judged by one
 * rule. Nothing is sent from here and no state changes between requests; the caller gets a
 * WebAnswer.
 */
#include "web/site.h"

#include <algorithm>

#include "web/websocket.h"

namespace {

// The length limit also keeps std::stoi in isIPv4 from overflowing.
bool allDigits(std::string_view s, size_t maxLen) {
  return !s.empty() && s.size() <= maxLen && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIPv4(std::string_view s) {
  for (int part = 0; part < 4; part++) {
    size_t dot = s.find('.');
    // The fourth part takes all that is left, so "1.2.3.4.5" fails on "4.5".
    std::string_view n = part == 3 ? s : s.substr(0, dot);
    if (!allDigits(n, 3) || std::stoi(std::string(n)) > 255) return false;
    if (part == 3) return true;
    if (dot == std::string_view::npos) return false;
    s.remove_prefix(dot + 1);
  }
  return false;
}

bool isIPv6Text(std::string_view s) {
  // A check of the characters, not a full parse: "::1" passes, while a zone suffix fails on its
  // percent sign.
  if (std::count(s.begin(), s.end(), ':') < 2) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || c == ':' || c == '.';
  });
}

std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view stripQuery(std::string_view target) {
  size_t q = target.find_first_of("?#");
  return target.substr(0, q);
}

bool etagMatches(const std::string& list, std::string_view etag) {
  std::string_view v = list;
  while (!v.empty()) {
    size_t comma = v.find(',');
    std::string_view one = v.substr(0, comma);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    // Weak and strong tags compare alike: W/"a" matches "a", quotes included.
    if (one.substr(0, 2) == "W/") one.remove_prefix(2);
    if (one == "*" || one == etag) return true;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

const char* httpReason(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

PhonePage::PhonePage(PageAssets assets, std::function<bool(std::string_view)> ownName)
    : assets_(assets), ownName_(std::move(ownName)) {}

bool PhonePage::hostAllowed(std::string_view host) const {
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    // For "[::1]:8080" close is 4, rest is ":8080" and "::1" is what gets tested.
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !allDigits(rest.substr(1), 5))) return false;
    return isIPv6Text(name.substr(1, close - 1));
  }
  // The last colon splits off the port: "localhost:8080" leaves "localhost".
  size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) {
    if (!allDigits(name.substr(colon + 1), 5)) return false;
    name = name.substr(0, colon);
  }
  // An address literal involves no name lookup that another site could point here. Names must be
  // localhost, or end in .local and be confirmed by ownName_.
  if (isIPv4(name)) return true;
  std::string lower = lowerCopy(name);
  if (lower == "localhost") return true;
  // The size test refuses a bare ".local", and without an ownName_ no .local name passes.
  return lower.size() > 6 && lower.ends_with(".local") && ownName_ && ownName_(lower);
}

// extraHeaders is inserted as it is, so it must be whole lines, each ending in CRLF. A null or
// refused host leaves the policy's connect-src at 'self' alone.
WebAnswer PhonePage::make(int status, std::string_view type, std::string body, const std::string& extraHeaders,
                          const std::string* host, bool headOnly) const {
  WebAnswer a;
  a.status = status;
  std::string& h = a.head;
  h = "HTTP/1.1 " + std::to_string(status) + " " + httpReason(status) + "\r\n";
  // The page's own files and its own WebSocket, nothing else: no inline script, no eval,
  // no other origin.
  std::string connect = "'self'";
  if (host && hostAllowed(*host)) connect += " ws://" + lowerCopy(*host);
  h += "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: "
       "data:; connect-src " +
       connect +
       "; worker-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
  h += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  h += extraHeaders;
  // After a 101 the connection goes on as a WebSocket, so it gets no length and must not be told
  // to close.
  if (status != 101) {
    if (!type.empty()) h += "Content-Type: " + std::string(type) + "\r\n";
    // Taken before the body is dropped for HEAD, so HEAD reports the length GET would send.
    h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    h += "Connection: close\r\n";
  }
  h += "\r\n";
  if (!headOnly && status != 304) a.body = std::move(body);
  return a;
}

WebAnswer PhonePage::failure(int status) const {
  return make(status, "text/plain; charset=utf-8", std::string(httpReason(status)) + "\n", "", nullptr, false);
}

WebAnswer PhonePage::answer(const HttpRequest& r) const {
  const std::string* host = r.header("Host");
  // HTTP/1.1 asks for exactly one Host.
  if ((r.version == "HTTP/1.1" && r.count("Host") != 1) || r.count("Host") > 1) return failure(400);
  bool head = r.method == "HEAD";
  std::string_view path = stripQuery(r.target);
  if (path == "/ws") {
    if (r.method != "GET") return make(405, "text/plain; charset=utf-8", "Method Not Allowed\n", "Allow: GET\r\n", host, head);
    return upgrade(r);
  }
  if (r.method != "GET" && !head)
    return make(405, "text/plain; charset=utf-8", "Method Not Allowed\n", "Allow: GET, HEAD\r\n", host, false);
  // The target must begin with "/", as parseRequestHead ensures; on an empty path substr would
  // throw.
  std::string_view name = path.substr(1);
  if (name.empty()) name = "index.html";
  // Only exact table names match and no file system is touched, so a path like "/../x" is simply
  // not found.
  auto it = std::find_if(assets_.begin(), assets_.end(), [&](const PageAsset& a) { return a.name == name; });
  if (it == assets_.end()) return make(404, "text/plain; charset=utf-8", "Not Found\n", "", host, head);
  // Asked again on every load, so a host that was updated serves its new page at once.
  std::string cache = "ETag: " + std::string(it->etag) + "\r\nCache-Control: no-cache\r\n";
  const std::string* inm = r.header("If-None-Match");
  if (inm && etagMatches(*inm, it->etag)) return make(304, "", "", cache, host, head);
  return make(200, it->type, std::string(it->body), cache, host, head);
}

WebAnswer PhonePage::upgrade(const HttpRequest& r) const {
  // Only the page itself may open the door: its own origin, on a name a rebinding site
  // cannot claim. Anything else learns nothing and opens nothing.
  const std::string* host = r.header("Host");
  const std::string* origin = r.header("Origin");
  // The port is part of the comparison: a page loaded from localhost on port 8080 cannot open a
  // socket on another port of the same host.
  if (!host || !origin || r.count("Origin") != 1 || !hostAllowed(*host) ||
      !equalsNoCase(*origin, "http://" + *host))
    return make(403, "text/plain; charset=utf-8", "Forbidden\n", "", nullptr, false);
  const std::string* key = r.header("Sec-WebSocket-Key");
  // Connection may be a list such as "keep-alive, Upgrade", hence hasToken rather than a plain
  // comparison.
  if (r.version != "HTTP/1.1" || !r.hasToken("Upgrade", "websocket") || !r.hasToken("Connection", "upgrade") ||
      !key || r.count("Sec-WebSocket-Key") != 1 || !ws::validKey(*key))
    return make(400, "text/plain; charset=utf-8", "Bad Request\n", "", host, false);
  const std::string* version = r.header("Sec-WebSocket-Version");
  // The 426 names version 13 so that the client can learn which one is spoken here.
  if (!version || *version != "13")
    return make(426, "text/plain; charset=utf-8", "Upgrade Required\n", "Sec-WebSocket-Version: 13\r\n", host, false);
  WebAnswer a = make(101, "", "",
                     "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + ws::acceptFor(*key) + "\r\n",
                     host, false);
  a.upgrade = true;
  return a;
}
