# The host's face on an X11 desktop: its windows (Cairo and Pango) and its tray icon
# (StatusNotifierItem over sd-bus). Native builds only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(X11FACE REQUIRED IMPORTED_TARGET x11 cairo cairo-xlib pangocairo libsystemd)
set(x11_face_src
    ${CMAKE_SOURCE_DIR}/platform/x11/x11_canvas.cpp
    ${CMAKE_SOURCE_DIR}/platform/x11/x11_windows.cpp
    ${CMAKE_SOURCE_DIR}/platform/x11/sni_tray.cpp
    ${CMAKE_SOURCE_DIR}/platform/x11/firewall_check.cpp
    ${CMAKE_SOURCE_DIR}/platform/x11/x11_console.cpp)
layer(sv_x11_face SOURCES ${x11_face_src} SEES base seam platform/x11 LINKS sv_base PkgConfig::X11FACE)
# What the tests click and type with.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
