#pragma once
// One overlay command, as the phones' messages become them. Fields a kind does not use
// stay zero.
#include <cstdint>
#include <string>

enum class ovlCmdKind : int {
  cmdMode = 0,   // mode, rf, dim, col
  cmdMove = 1,   // x, y
  cmdInk = 2,    // x, y, ink: "down", "move", anything else lifts the pen
  cmdClear = 3,  // erase all ink
  cmdReset = 4,  // mode "off", ink erased, hidden
  cmdTimer = 5,  // timerOn, timerSecs, timerWarn
};

struct ovlCmd {
  ovlCmdKind kind = ovlCmdKind::cmdMode;
  std::string mode;
  double rf = 0;
  int64_t dim = 0;
  bool timerOn = false;
  int64_t timerSecs = 0;
  bool timerWarn = false;
  std::string col;
  double x = 0, y = 0;
  std::string ink;
};
