#pragma once
// The one inbound record: every key any phone message uses, decoded once at the edge.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A request identifier kept as the raw JSON bytes it arrived as, so it is echoed back
// exactly: 7, "7" and 7.50 are three different identifiers.
struct flexID {
  std::string raw;
  bool empty() const { return raw.empty(); }
  // The identifier of a file transfer: the raw text, or "0" when there was none.
  std::string text() const { return raw.empty() ? std::string("0") : raw; }
  bool operator==(const flexID&) const = default;
};

struct castRef {
  std::string Id, Type, Addr;
  int64_t Port = 0;
  bool operator==(const castRef&) const = default;
};

struct msg {
  std::string T;
  int64_t V = 0;
  std::string C, K, S;
  bool On = false;
  int64_t Secs = 0;
  bool Warn = false;
  int64_t Del = 0, B = 0;
  bool Down = false;
  double Dx = 0, Dy = 0;
  int64_t D = 0, Mods = 0;
  std::string U, Name;
  int64_t Size = 0, Seq = 0;
  std::string Data;
  flexID Id;
  std::string App, M;
  double Rf = 0;
  int64_t Dim = 0;
  std::string Col;
  double X = 0, Y = 0;
  std::string P;
  int64_t W = 0, H = 0;
  double Z = 0;
  int64_t Sq = 0;
  std::string F;
  // A monitor's index; absent for phones that never name one.
  std::optional<int64_t> Mon;
  std::vector<std::string> Sides;
  std::string To, From, Sid, Rid;
  castRef Target;
  std::string Addr;
  int64_t Port = 0;
  std::string Quality, Display, Code;
  double Level = 0;
  int64_t SV = 0;
  std::string Dev, SPK, EPK, Tag, N, MAC, Plat;

  bool operator==(const msg&) const = default;
};

// Decodes one line's JSON text. Nothing when the line must be ignored: not one
// well-formed JSON value, not an object (null aside, which gives an all-zero msg), or a
// known key holding a value of the wrong type.
std::optional<msg> decodeMsg(std::string_view line);
