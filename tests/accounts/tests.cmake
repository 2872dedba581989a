# The credential store against a real gnome-keyring on a private D-Bus session.
add_test(NAME accounts.keyring
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/accounts/keyring_test.sh $<TARGET_FILE:pb_test_accounts>)
set_tests_properties(accounts.keyring PROPERTIES LABELS accounts SKIP_RETURN_CODE 77 TIMEOUT 60)
