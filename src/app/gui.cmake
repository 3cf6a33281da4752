# The tray application: main window, settings page, monitoring cycle, last-sale
# query and the status message window. Only this library includes widget headers.
add_library(norvalis_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MonitorApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TCircularProgress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TConfiguracaoConexao.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TConsultaUltimaVenda.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TConsultaUltimaVendaResposta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TEvMsgDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/THelperSystemUI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TInstanciaUnica.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TRadioGroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TTema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TfrmMensagemCustom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TfrmPrincipal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app.qrc
)
target_link_libraries(norvalis_app PUBLIC norvalis_export norvalis_util Qt6::Widgets Qt6::Svg Qt6::Concurrent Qt6::Network)
target_include_directories(norvalis_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
