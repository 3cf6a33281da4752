# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local     program, icon, desktop entry, systemd units
#   cpack --config build/CPackConfig.cmake          norvalis_<version>_<arch>.deb (installs under /usr)
#
# An installed copy cannot keep its settings beside the executable: it uses
# --config-dir, NORVALIS_CONFIG_DIR, or the per-user folder ~/.config/norvalis.
include(GNUInstallDirs)

if(TARGET norvalis)
  install(TARGETS norvalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET norvalis-cmd)
    install(TARGETS norvalis-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/src/app/resources/norvalis.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/norvalis.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvalis)

# The units name the program by its installed path, known only when installing
# (cmake --install --prefix, or /usr inside the package).
install(CODE "
  set(NORVALIS_INSTALLED_EXE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/norvalis\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/norvalis.service.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/system/norvalis.service\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/norvalis-user.service.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/user/norvalis.service\" @ONLY)
")
# systemd looks for units under lib/systemd whatever the prefix.
install(FILES ${CMAKE_BINARY_DIR}/packaging/system/norvalis.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_BINARY_DIR}/packaging/user/norvalis.service DESTINATION lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvalis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sales monitor: sends a point-of-sale database's pending records to the cloud")
set(CPACK_PACKAGE_CONTACT "Norvalis maintainers <norvalis@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Shared libraries are found by dpkg-shlibdeps (package dpkg-dev); what the
# program loads at run time is named here: the PostgreSQL driver plugin of Qt
# SQL, the embedded Firebird engine, and the SVG icon plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-psql, libqt6svg6, qt6-qpa-plugins, firebird3.0-server-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
include(CPack)
