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

# The same files as a Debian package (`make deb`), under /usr, its library dependencies
# found by dpkg-shlibdeps and the programs stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvaray-host)
set(CPACK_PACKAGE_VERSION ${app_version})
set(CPACK_PACKAGE_VENDOR "${app_company}")
set(CPACK_PACKAGE_CONTACT "Solvaray Host developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phone-to-PC remote: keyboard, mouse, media remote and presenter")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A phone on the same network, paired once with a code shown on the PC, becomes the PC's\n keyboard, mouse, media remote and presenter clicker, with clipboard sharing and a live\n screen view, over an encrypted session.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded only when present: "open" runs xdg-open, external monitors' brightness needs libddcutil.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libddcutil4)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
