# Tests of the status window's controls (with their own bitmap resources) and
# of the shared window table across two processes.
valto_test(status_controls_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window/Controls_test.cpp LIBS vlstat_window vlplatform)
valto_resources(status_controls_test ${CMAKE_CURRENT_SOURCE_DIR}/window/testdata/controls_test.rc)
valto_test(window_table_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/WindowTable_test.cpp
  LIBS vlstat_core vlwintable vlplatform)
add_dependencies(window_table_test wintable_peer)
