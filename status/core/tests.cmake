# Tests of the status query core.
valto_test(status_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StatusReply_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StatusClass_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProfileText_test.cpp
  LIBS vlstat_core)
target_include_directories(status_core_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
