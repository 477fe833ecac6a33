# The window program "kurzo": Qt Widgets over the getlinks core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets Sql)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_package(PNG REQUIRED)

# The window's code is a library so that the window tests link the same form.
add_library(kurzo_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Unit1.h
  ${CMAKE_CURRENT_LIST_DIR}/Unit1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Unit1.ui
  ${CMAKE_CURRENT_LIST_DIR}/StyleManager.h
  ${CMAKE_CURRENT_LIST_DIR}/StyleManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/History.h
  ${CMAKE_CURRENT_LIST_DIR}/History.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryPage.h
  ${CMAKE_CURRENT_LIST_DIR}/HistoryPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HistoryPage.ui
  ${CMAKE_CURRENT_LIST_DIR}/QrCodeView.h
  ${CMAKE_CURRENT_LIST_DIR}/QrCodeView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PngImage.h
  ${CMAKE_CURRENT_LIST_DIR}/PngImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtChinese.h
  ${CMAKE_CURRENT_LIST_DIR}/QtChinese.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceStarter.h
  ${CMAKE_CURRENT_LIST_DIR}/ServiceStarter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShortLinkFailure.h
  ${CMAKE_CURRENT_LIST_DIR}/ShortLinkFailure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebAddress.h
  ${CMAKE_CURRENT_LIST_DIR}/WebAddress.cpp
  ${PROJECT_SOURCE_DIR}/res/kurzo.qrc)
set_target_properties(kurzo_window PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
target_include_directories(kurzo_window PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kurzo_window PUBLIC getlinks kurzo_defaults Qt6::Widgets Qt6::Sql
                      PRIVATE PkgConfig::QRENCODE PNG::PNG kurzo_options)

add_executable(kurzo ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kurzo PRIVATE kurzo_window kurzo_options)
target_compile_definitions(kurzo PRIVATE KURZO_SOFT_VERSION="${KURZO_SOFT_VERSION}")
set_target_properties(kurzo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
install(TARGETS kurzo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
