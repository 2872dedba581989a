# The program the watcher's tests start (platform/watch.hpp): it has to be
# watched from its own start, so it is a program of its own.
add_executable(pb_watch_probe ${CMAKE_SOURCE_DIR}/tests/support/programs/watch_probe.cpp)
target_link_libraries(pb_watch_probe PRIVATE pb_core)
target_compile_definitions(pb_test_platform PRIVATE PB_WATCH_PROBE="$<TARGET_FILE:pb_watch_probe>")
add_dependencies(pb_test_platform pb_watch_probe)
