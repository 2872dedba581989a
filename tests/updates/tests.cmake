# A second build of the command runner that calls itself 1.0.2: the package
# the real self-update test installs over a copy of build/pebblehorn-cmd.
add_library(pb_version_next OBJECT ${CMAKE_SOURCE_DIR}/src/app/version.cpp)
target_include_directories(pb_version_next PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(pb_version_next PRIVATE PB_APP_VERSION="1.0.2")
add_executable(pb_runner_next ${CMAKE_SOURCE_DIR}/tools/cmd_runner.cpp $<TARGET_OBJECTS:pb_version_next>)
target_link_libraries(pb_runner_next PRIVATE pb_core)
add_dependencies(pb_test_updates pb_runner_next)
target_compile_definitions(pb_test_updates PRIVATE PB_RUNNER_NEXT="${PB_TEST_DRIVE}$<TARGET_FILE:pb_runner_next>")
if(WIN32)
  # Windows packages are installers: the real one around the 1.0.2 build, and
  # for the runner tests a program that only says how it was started.
  pb_add_windows_setup(pb_setup_next pb_runner_next pebblehorn-cmd.exe)
  add_executable(pb_restart_probe ${CMAKE_SOURCE_DIR}/tests/support/programs/restart_probe.cpp)
  target_link_libraries(pb_restart_probe PRIVATE shell32)
  add_dependencies(pb_test_updates pb_restart_probe pb_setup_next)
  target_compile_definitions(pb_test_updates PRIVATE PB_RESTART_PROBE="${PB_TEST_DRIVE}$<TARGET_FILE:pb_restart_probe>"
    PB_SETUP_NEXT="${PB_TEST_DRIVE}$<TARGET_FILE:pb_setup_next>")
  # The installer's own cases (with a program that sleeps as the process it waits for).
  target_sources(pb_test_updates PRIVATE ${CMAKE_SOURCE_DIR}/tests/updates/windows/setup_test.cpp)
  target_link_libraries(pb_test_updates PRIVATE pb_windows_setup)
  add_dependencies(pb_test_updates pb_win_child)
  target_compile_definitions(pb_test_updates PRIVATE PB_WIN_CHILD="${PB_TEST_DRIVE}$<TARGET_FILE:pb_win_child>")
endif()
