# A program that asks for the data folder's lock in a process of its own, as a
# starting launcher does, and says what it got.
add_executable(pb_lock_probe ${CMAKE_SOURCE_DIR}/tests/support/programs/lock_probe.cpp)
target_link_libraries(pb_lock_probe PRIVATE pb_core)
add_dependencies(pb_test_app pb_lock_probe)
target_compile_definitions(pb_test_app PRIVATE PB_LOCK_PROBE="${PB_TEST_DRIVE}$<TARGET_FILE:pb_lock_probe>")
