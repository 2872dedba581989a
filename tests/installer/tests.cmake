# The installer's tests under Wine: the installer of this build (1.0.1: the
# player's programs and the command runner beside them) and of the second
# runner build (1.0.2, from tests/updates), made by the same script as the
# player's installer, and the player's installer itself (its package without
# the runner). Each test runs in a fresh copy of the Wine prefix
# (fresh_prefix.sh), with Wine's windowless graphics driver.
if(TARGET pebblehorn AND PB_WEBVIEW2_LOADER)
  set(window WINDOW pebblehorn ${PB_WEBVIEW2_LOADER})
  set(program pebblehorn.exe)
else()
  set(window)
  set(program pebblehorn-cmd.exe)
endif()
set(current ${CMAKE_BINARY_DIR}/installers/current/pebblehorn-setup.exe)
set(next ${CMAKE_BINARY_DIR}/installers/next/pebblehorn-setup.exe)
pb_add_windows_installer(pb_setup_current VERSION ${PB_APP_VERSION} OUTPUT ${current} ${window} RUNNER pebblehorn-cmd QUICK)
pb_add_windows_installer(pb_setup_next VERSION 1.0.2 OUTPUT ${next} RUNNER pb_runner_next QUICK)

add_executable(pb_test_installer ${CMAKE_SOURCE_DIR}/tests/installer/installer_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/updates/signing.cpp)
pb_test_program(pb_test_installer)
target_link_libraries(pb_test_installer PRIVATE pb_test_support GTest::gtest_main ole32 uuid shell32)
add_dependencies(pb_test_installer pb_setup_current pb_setup_next pebblehorn-setup)
target_compile_definitions(pb_test_installer PRIVATE PB_SETUP_CURRENT="Z:${current}" PB_SETUP_NEXT="Z:${next}"
  PB_SETUP_PLAYER="Z:${CMAKE_BINARY_DIR}/pebblehorn-setup.exe" PB_SETUP_PROGRAM="${program}")
if(NOT PB_WINEPREFIX_CLEAN)
  set(PB_WINEPREFIX_CLEAN ${PB_WINEPREFIX})
endif()
set_target_properties(pb_test_installer PROPERTIES CROSSCOMPILING_EMULATOR
  "sh;${CMAKE_SOURCE_DIR}/tests/installer/fresh_prefix.sh;${PB_WINEPREFIX_CLEAN};${PB_WINEPREFIX}")
gtest_discover_tests(pb_test_installer DISCOVERY_TIMEOUT 120 PROPERTIES LABELS installer TIMEOUT 300)
