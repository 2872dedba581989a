# The credential store against a real gnome-keyring on a private D-Bus session
# (Linux's store; Windows's has its own tests under Wine).
if(NOT WIN32)
  add_test(NAME accounts.keyring
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/accounts/keyring_test.sh $<TARGET_FILE:pb_test_accounts>)
  set_tests_properties(accounts.keyring PROPERTIES LABELS accounts SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

# The real sign-in window under Xvfb (needs the desktop host).
find_program(PB_XVFB_RUN xvfb-run)
find_program(PB_DBUS_SESSION dbus-run-session)
if(TARGET pb_host AND PB_XVFB_RUN AND PB_DBUS_SESSION)
  add_executable(pb_test_signin_window ${CMAKE_CURRENT_SOURCE_DIR}/accounts/gui/signin_window_test.cpp)
  target_link_libraries(pb_test_signin_window PRIVATE pb_host pb_test_support GTest::gtest)
  add_test(NAME accounts.signin_window
    COMMAND ${PB_XVFB_RUN} -a ${PB_DBUS_SESSION} -- $<TARGET_FILE:pb_test_signin_window>)
  # Each window waits for what it checks, up to 120 s on a busy machine; the
  # bound only stops a run that hangs.
  set_tests_properties(accounts.signin_window PROPERTIES LABELS accounts SKIP_RETURN_CODE 77 TIMEOUT 420)
endif()
