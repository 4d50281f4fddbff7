# What `cmake --install` puts on a Linux machine, where Debian puts such things: the
# program, its menu entry, its icon in the hicolor theme at each size it is drawn at, and
# its notes. `uninstall` removes exactly what the last install wrote (install_manifest.txt)
# and nothing of the user's: identity and paired phones live in the home folder.
include(GNUInstallDirs)
set(solvaray_docdir ${CMAKE_INSTALL_DATADIR}/doc/solvaray-host)
install(TARGETS solvaray-host solvaray-phone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/res/linux/solvaray-host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/res/linux/icons/solvaray-host-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME solvaray-host.png)
endforeach()
# The repository has no licence file yet; the README goes where Debian keeps a package's notes.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${solvaray_docdir})
if(EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${solvaray_docdir} RENAME copyright)
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what the last install placed")
