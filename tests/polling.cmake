# The follow tests a second time, with lorp in its polling mode
# (---disable-inotify, added by the test helpers when LORP_TEST_POLLING=1):
# both modes must give the same output.  Tests that only the event mode
# can pass skip themselves there.
gtest_discover_tests(cli_tests
  DISCOVERY_MODE PRE_TEST
  TEST_PREFIX "polling."
  TEST_LIST lorp_polling_cli_tests
  TEST_FILTER "Follow.*:FollowName.*:*/Model_*"
  PROPERTIES ENVIRONMENT "LORP_TEST_POLLING=1")

# The fault tests of following, too, where they are built.
if(TARGET fault_tests)
  gtest_discover_tests(fault_tests
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "polling."
    TEST_LIST lorp_polling_fault_tests
    TEST_FILTER "FollowFault.*:FollowName.*:InotifyFault.*"
    PROPERTIES ENVIRONMENT "LORP_TEST_POLLING=1")
endif()
