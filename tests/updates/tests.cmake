# A second build of the command runner that calls itself 1.0.2: the package
# the real self-update test installs over a copy of build/pebblehorn-cmd (on
# Windows, tests/installer makes the installer around it).
add_library(pb_version_next OBJECT ${CMAKE_SOURCE_DIR}/src/app/version.cpp)
target_include_directories(pb_version_next PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(pb_version_next PRIVATE PB_APP_VERSION="1.0.2")
add_executable(pb_runner_next ${CMAKE_SOURCE_DIR}/tools/cmd_runner.cpp $<TARGET_OBJECTS:pb_version_next>)
target_link_libraries(pb_runner_next PRIVATE pb_core)
add_dependencies(pb_test_updates pb_runner_next)
target_compile_definitions(pb_test_updates PRIVATE PB_RUNNER_NEXT="${PB_TEST_DRIVE}$<TARGET_FILE:pb_runner_next>")
if(WIN32)
  # For the runner tests, a package that only says how it was started.
  add_executable(pb_restart_probe ${CMAKE_SOURCE_DIR}/tests/support/programs/restart_probe.cpp)
  target_link_libraries(pb_restart_probe PRIVATE shell32)
  add_dependencies(pb_test_updates pb_restart_probe)
  target_compile_definitions(pb_test_updates PRIVATE PB_RESTART_PROBE="${PB_TEST_DRIVE}$<TARGET_FILE:pb_restart_probe>")
endif()
