# Installing like any Linux program: the game and the room server in bin/, the built-in content
# under share/kelm/content (the game finds it relative to its own executable, so any prefix
# works), a desktop entry and its icon for the applications menu; and a Debian package of the
# same tree (cpack -G DEB).
# (KELM_CONTENT_FROM_BIN, the content folder seen from bin/, is set in the top CMakeLists.txt.)
install(TARGETS kelm kelm-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${KELM_CONTENT_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelm/content)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelm.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelm.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The unit of one server of a fleet (systemctl enable kelm-server once it has its settings).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelm-server.service
  DESTINATION lib/systemd/system)

set(CPACK_PACKAGE_NAME kelm)
set(CPACK_PACKAGE_VENDOR "Kelm developers")
set(CPACK_PACKAGE_CONTACT "Kelm developers <kelm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Real-time castle battle game with a 17-level campaign and online matches")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries the binaries link (ldd of kelm and kelm-server), the GL driver that
# libepoxy opens, and the font the widgets draw with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libgcc-s1, libstdc++6, libsdl2-2.0-0, libepoxy0, libgl1, libgl1-mesa-dri, libbullet3.24, librecast1, libenet7, libhiredis0.14, libsqlite3-0, libpng16-16, libstb0, fonts-dejavu-core")
include(CPack)
