#pragma once
// The X headers, for the backend's sources; include it after the seam's headers. Xlib's
// Display, Screen and Window are seam classes here: inside the X headers they become
// XDisplay, XScreen and XWindow, and Xlib's Status macro ends with them.
#define Display XDisplay
#define Screen XScreen
#define Window XWindow
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#undef Display
#undef Screen
#undef Window
#undef Status
