# Commands that run without a window: --headless (the monitoring cycle on its
# timer), --sync-once, --status (pending records per family) and --diagnostico.
# No widget header here.
add_library(norvalis_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Comandos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TMonitorHeadless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TStatusPendencias.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TDiagnostico.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TConferencia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TConferenciaDiaria.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TNotificaSystemd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TTravaMonitor.cpp
)
target_link_libraries(norvalis_commands PUBLIC norvalis_export norvalis_db norvalis_util Qt6::Core Qt6::Concurrent)
target_include_directories(norvalis_commands PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. PRIVATE ${FBCLIENT_INCLUDE_DIR}
  ${PQ_INCLUDE_DIR})
# --headless tells the embedded Firebird engine not to shut down on SIGINT/SIGTERM.
target_link_libraries(norvalis_commands PRIVATE ${FBCLIENT_LIBRARY})
# --headless reports to systemd (Type=notify, watchdog) through libsystemd.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# --diagnostico asks the database for its plans over the client libraries themselves.
target_link_libraries(norvalis_commands PRIVATE PkgConfig::LIBSYSTEMD CURL::libcurl ${PQ_LIBRARY})
