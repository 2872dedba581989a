# The shared window host (src/host), on both systems; the test program stands
# in for the toolkit's main thread.
target_link_libraries(pb_test_host PRIVATE pb_host_shared)

# Windows: pebblehorn.exe itself under Wine, on a display of its own in a
# fresh copy of the pristine Wine prefix (tests/host/windows).
if(WIN32 AND TARGET pebblehorn)
  # A stand-in for WebView2Loader.dll (static, so Wine needs no runtime DLLs of the compiler).
  add_library(pb_fake_webview2_loader SHARED ${CMAKE_SOURCE_DIR}/tests/host/windows/fake_webview2_loader.cpp)
  target_include_directories(pb_fake_webview2_loader SYSTEM PRIVATE ${PB_WEBVIEW2_DIR}/include
    ${CMAKE_SOURCE_DIR}/src/host/win/include)
  target_link_libraries(pb_fake_webview2_loader PRIVATE ole32)
  target_link_options(pb_fake_webview2_loader PRIVATE -static)
  set_target_properties(pb_fake_webview2_loader PROPERTIES PREFIX "" OUTPUT_NAME WebView2Loader
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-webview2)
  add_executable(pb_test_window_windows ${CMAKE_SOURCE_DIR}/tests/host/windows/window_test.cpp)
  pb_test_program(pb_test_window_windows)
  target_link_libraries(pb_test_window_windows PRIVATE pb_host_win GTest::gtest_main)
  target_compile_definitions(pb_test_window_windows PRIVATE PB_WINDOW_EXE="${PB_TEST_DRIVE}$<TARGET_FILE:pebblehorn>"
    PB_REAL_LOADER="${PB_TEST_DRIVE}${CMAKE_BINARY_DIR}/WebView2Loader.dll"
    PB_FAKE_LOADER="${PB_TEST_DRIVE}$<TARGET_FILE:pb_fake_webview2_loader>")
  add_dependencies(pb_test_window_windows pebblehorn pb_fake_webview2_loader)
  find_program(PB_XVFB_RUN xvfb-run REQUIRED)
  set(pristine ${PB_WINEPREFIX_CLEAN})
  if(NOT pristine)
    set(pristine ${PB_WINEPREFIX})
  endif()
  add_test(NAME window_windows COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host/windows/run_window_tests.sh
    ${pristine} $<TARGET_FILE:pb_test_window_windows>)
  set_tests_properties(window_windows PROPERTIES LABELS host TIMEOUT 600)
endif()

# Linux: the WebView2 bridge script run in WebKitGTK's JavaScript engine.
if(NOT WIN32)
  pkg_check_modules(PB_JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
  add_executable(pb_test_host_script ${CMAKE_SOURCE_DIR}/tests/host/script/bridge_script_test.cpp)
  pb_test_program(pb_test_host_script)
  target_link_libraries(pb_test_host_script PRIVATE pb_host_shared PkgConfig::PB_JSC GTest::gtest_main)
  gtest_discover_tests(pb_test_host_script PROPERTIES LABELS host TIMEOUT 90 DISCOVERY_TIMEOUT 60)
endif()
