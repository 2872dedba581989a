# (Linux only: strace watches the Linux runner's system calls.)
if(WIN32)
  return()
endif()
# One settings save through the command runner under strace: the temporary file
# is flushed before it is renamed over the target.
add_test(NAME core.save_flushes_before_rename
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/core/save_order_test.sh $<TARGET_FILE:pebblehorn-cmd>)
set_tests_properties(core.save_flushes_before_rename PROPERTIES LABELS core SKIP_RETURN_CODE 77 TIMEOUT 60)
