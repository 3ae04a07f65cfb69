# The status window's decisions and poll cycle, without a window: the
# presenter as tables, the poll cycle against an in-memory printer and window.
valto_test(status_monitor_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Present_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StatusMonitor_test.cpp
  LIBS vlstat_monitor)
