# Installation and the Debian packages.
#
#   cmake --install build --prefix /usr/local     everything below, both components
#   scripts/package                               the two .deb files, built with Debian's
#                                                 hardening flags and checked (lintian, ...)
#
# Two components, one package each:
#   cmd      -> norvalis          norvalis-cmd (no GUI library), the system service, its
#                                 user (sysusers.d), manual pages, bash completion,
#                                 commented example settings, README
#   desktop  -> norvalis-desktop  the tray application, desktop entry, icons, AppStream
#                                 metadata, the user service; depends on norvalis
include(GNUInstallDirs)

set(NORVALIS_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(NORVALIS_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
# Documentation of each package lives under its own name, as Debian wants.
set(NORVALIS_DOC_CMD ${CMAKE_INSTALL_DATADIR}/doc/norvalis)
set(NORVALIS_DOC_DESKTOP ${CMAKE_INSTALL_DATADIR}/doc/norvalis-desktop)

if(TARGET norvalis-cmd)
  install(TARGETS norvalis-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cmd)
endif()
if(TARGET norvalis)
  install(TARGETS norvalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
endif()

# Compressed files as Debian ships them: gzip -9, no name or time inside.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(norvalis_gzip out in)
  add_custom_command(OUTPUT ${out} COMMAND ${GZIP_PROGRAM} -9nc ${in} > ${out} DEPENDS ${in} VERBATIM)
endfunction()

file(MAKE_DIRECTORY ${NORVALIS_PKG_OUT}/man ${NORVALIS_PKG_OUT}/icons)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
configure_file(${NORVALIS_PKG_DIR}/debian/changelog.in ${NORVALIS_PKG_OUT}/changelog @ONLY)
# The packages are dated by their changelog entry, not by the clock, so that two
# builds of the same sources give the same bytes: cpack dates every file in them
# by SOURCE_DATE_EPOCH (and rcc the resources, when scripts/package builds with it).
file(STRINGS ${NORVALIS_PKG_DIR}/debian/changelog.in _assinaturas REGEX "^ -- .*>  ")
list(GET _assinaturas 0 _assinatura)
string(REGEX REPLACE "^ -- .*>  " "" _data_changelog "${_assinatura}")
execute_process(COMMAND date -u -d "${_data_changelog}" +%s OUTPUT_VARIABLE NORVALIS_SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${NORVALIS_PKG_OUT}/source-date-epoch "${NORVALIS_SOURCE_DATE_EPOCH}\n")
file(WRITE ${NORVALIS_PKG_OUT}/CPackProjectConfig.cmake
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${NORVALIS_SOURCE_DATE_EPOCH})\nendif()\n")
file(WRITE ${NORVALIS_PKG_OUT}/man/norvalis-cmd.1 ".so man1/norvalis.1\n")
set(_comprimidos)
foreach(_par "man/norvalis.1" "man/norvalis.conf.5")
  norvalis_gzip(${NORVALIS_PKG_OUT}/${_par}.gz ${NORVALIS_PKG_DIR}/${_par})
  list(APPEND _comprimidos ${NORVALIS_PKG_OUT}/${_par}.gz)
endforeach()
norvalis_gzip(${NORVALIS_PKG_OUT}/man/norvalis-cmd.1.gz ${NORVALIS_PKG_OUT}/man/norvalis-cmd.1)
norvalis_gzip(${NORVALIS_PKG_OUT}/changelog.gz ${NORVALIS_PKG_OUT}/changelog)
list(APPEND _comprimidos ${NORVALIS_PKG_OUT}/man/norvalis-cmd.1.gz ${NORVALIS_PKG_OUT}/changelog.gz)

# PNG icons beside the SVG, for desktops and menus that do not draw SVG.
set(NORVALIS_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
set(_icones)
if(RSVG_CONVERT)
  foreach(_n ${NORVALIS_ICON_SIZES})
    set(_png ${NORVALIS_PKG_OUT}/icons/${_n}x${_n}/norvalis.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVALIS_PKG_OUT}/icons/${_n}x${_n}
      COMMAND ${RSVG_CONVERT} -w ${_n} -h ${_n} -o ${_png} ${CMAKE_SOURCE_DIR}/src/app/resources/norvalis.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/src/app/resources/norvalis.svg VERBATIM)
    list(APPEND _icones ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_n}x${_n}/apps COMPONENT desktop)
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: only the SVG icon is installed")
endif()
add_custom_target(norvalis_pacote ALL DEPENDS ${_comprimidos} ${_icones})

# --- norvalis (cmd) ---------------------------------------------------------------
# The units name the program by its installed path, known only when installing
# (cmake --install --prefix, or /usr inside the package).
install(CODE "
  set(NORVALIS_INSTALLED_CMD \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/norvalis-cmd\")
  set(NORVALIS_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${NORVALIS_DOC_CMD}\")
  configure_file(\"${NORVALIS_PKG_DIR}/norvalis.service.in\"
                 \"${NORVALIS_PKG_OUT}/system/norvalis.service\" @ONLY)
" COMPONENT cmd)
install(CODE "
  set(NORVALIS_INSTALLED_CMD \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/norvalis-cmd\")
  set(NORVALIS_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${NORVALIS_DOC_CMD}\")
  configure_file(\"${NORVALIS_PKG_DIR}/norvalis-user.service.in\"
                 \"${NORVALIS_PKG_OUT}/user/norvalis.service\" @ONLY)
" COMPONENT desktop)
# systemd looks for units and sysusers.d files under lib whatever the prefix.
install(FILES ${NORVALIS_PKG_OUT}/system/norvalis.service DESTINATION lib/systemd/system COMPONENT cmd)
install(FILES ${NORVALIS_PKG_DIR}/norvalis.sysusers DESTINATION lib/sysusers.d RENAME norvalis.conf COMPONENT cmd)
install(FILES ${NORVALIS_PKG_OUT}/man/norvalis.1.gz ${NORVALIS_PKG_OUT}/man/norvalis-cmd.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cmd)
install(FILES ${NORVALIS_PKG_OUT}/man/norvalis.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT cmd)
install(FILES ${NORVALIS_PKG_DIR}/norvalis.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME norvalis COMPONENT cmd)
install(FILES ${NORVALIS_PKG_DIR}/norvalis.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME norvalis-cmd COMPONENT cmd)
# What the --json forms of --status and --conferir print, for the tools that read them.
install(FILES ${NORVALIS_PKG_DIR}/schema/status.schema.json ${NORVALIS_PKG_DIR}/schema/conferir.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/norvalis/schema COMPONENT cmd)
install(FILES ${NORVALIS_PKG_DIR}/examples/Config.ini ${NORVALIS_PKG_DIR}/examples/String_Conexao.ini
        DESTINATION ${NORVALIS_DOC_CMD}/examples COMPONENT cmd)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${NORVALIS_PKG_DIR}/debian/copyright ${NORVALIS_PKG_OUT}/changelog.gz
        DESTINATION ${NORVALIS_DOC_CMD} COMPONENT cmd)

# --- norvalis-desktop -------------------------------------------------------------
install(FILES ${CMAKE_SOURCE_DIR}/src/app/resources/norvalis.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
install(FILES ${NORVALIS_PKG_DIR}/norvalis.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${NORVALIS_PKG_DIR}/br.com.norvalis.monitor.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT desktop)
install(FILES ${NORVALIS_PKG_OUT}/user/norvalis.service DESTINATION lib/systemd/user COMPONENT desktop)
install(FILES ${NORVALIS_PKG_DIR}/debian/copyright ${NORVALIS_PKG_OUT}/changelog.gz
        DESTINATION ${NORVALIS_DOC_DESKTOP} COMPONENT desktop)
install(FILES ${NORVALIS_PKG_DIR}/debian/norvalis-desktop.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME norvalis-desktop COMPONENT desktop)

# --- CPack --------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvalis)
set(CPACK_PACKAGE_VENDOR "The Norvalis authors")
# Each package's description begins with its own one-line summary (below);
# CPack would put the project's summary in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "Norvalis maintainers <suporte@norvalis.com.br>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL cmd desktop)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nuvem.norvalis.com.br")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared libraries are found by dpkg-shlibdeps (package dpkg-dev); what the
# programs load at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_CMD_PACKAGE_NAME norvalis)
set(CPACK_DEBIAN_CMD_PACKAGE_SECTION misc)
# The PostgreSQL driver plugin of Qt SQL; the embedded Firebird engine only
# for a database file opened in-process.
# systemd-sysusers makes the service user in postinst.
set(CPACK_DEBIAN_CMD_PACKAGE_DEPENDS "libqt6sql6-psql, systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_CMD_PACKAGE_RECOMMENDS "ca-certificates, firebird3.0-server-core")
set(CPACK_DEBIAN_CMD_PACKAGE_CONTROL_EXTRA
    "${NORVALIS_PKG_DIR}/debian/postinst;${NORVALIS_PKG_DIR}/debian/prerm;${NORVALIS_PKG_DIR}/debian/postrm")
set(CPACK_DEBIAN_CMD_DESCRIPTION
    "sales monitor of point-of-sale databases, without a window
Norvalis reads the sales, stock positions and fiscal documents (SAT CF-e,
NF-e, NFC-e) that a point-of-sale program keeps in its PostgreSQL or
Firebird database and sends the records not yet sent to the Norvalis cloud
service, marking each record the service acknowledged.

This package holds norvalis-cmd, the monitor without any graphical library,
and the hardened system service that runs it as the user norvalis, with its
settings in /etc/norvalis and its state in /var/lib/norvalis.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME norvalis-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_DESKTOP_DEPENDS cmd)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "sales monitor of point-of-sale databases, tray application
Norvalis reads the sales, stock positions and fiscal documents (SAT CF-e,
NF-e, NFC-e) that a point-of-sale program keeps in its PostgreSQL or
Firebird database and sends the records not yet sent to the Norvalis cloud
service, marking each record the service acknowledged.

This package holds the tray application: its window shows the activity log,
the pending records and the settings page. It also brings a user service for
the monitoring cycle without a window.")
set(CPACK_PROJECT_CONFIG_FILE ${NORVALIS_PKG_OUT}/CPackProjectConfig.cmake)
include(CPack)
