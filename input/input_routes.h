#pragma once
// What the dispatcher calls for the keyboard, pointer and media messages, on the phone's
// reader task.
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

class Host;
class connState;
struct msg;

// A phone's fractional amount as whole units: truncated toward zero, never carried over,
// and kept within what the system's records can hold.
int32_t wholeUnits(double v);

void inputMouseMove(Host& host, connState& c, const msg& m);    // "mm"
void inputMouseButton(Host& host, connState& c, const msg& m);  // "mb"
void inputMouseClick(Host& host, connState& c, const msg& m);   // "mc"
void inputScroll(Host& host, connState& c, const msg& m);       // "sc"
void inputConsumer(Host& host, connState& c, const msg& m);     // "cc"
void inputKey(Host& host, connState& c, const msg& m);          // "key"
void inputMod(Host& host, connState& c, const msg& m);          // "mod"
void inputText(Host& host, connState& c, const msg& m);         // "text"
void inputZoom(Host& host, connState& c, const msg& m);         // "zoom"
void inputCursor(Host& host, connState& c, const msg& m);       // "ovl.cursor"
void inputOpen(Host& host, connState& c, const msg& m);          // "open"
void inputVitalsSub(Host& host, connState& c, const msg& m);     // "vitals.sub"
void inputVitalsUnsub(Host& host, connState& c, const msg& m);   // "vitals.unsub"

// Asks the shell to open the text; a text with a NUL in it is refused without asking.
bool openApp(SystemControl& sys, std::string_view text);
