# Tests of the status window's controls (with their own bitmap resources) and
# of the shared window table across two processes.
valto_test(status_controls_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window/Controls_test.cpp LIBS vlstat_window vlplatform)
valto_resources(status_controls_test ${CMAKE_CURRENT_SOURCE_DIR}/window/testdata/controls_test.rc)
valto_test(window_table_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core/WindowTable_test.cpp
  LIBS vlstat_core vlwintable vlplatform)
add_dependencies(window_table_test wintable_peer)

# The status window: scenario tests on the driven clock with the LKAPI test
# double and the registry, the version box, and PNG snapshots of the window.
set(status_window_dir ${CMAKE_CURRENT_LIST_DIR})
valto_test(status_window_test
  SOURCES
    ${status_window_dir}/StatusWindow_test.cpp
    ${status_window_dir}/StatusWindowPolling_test.cpp
    ${status_window_dir}/StatusWindowLooks_test.cpp
    ${status_window_dir}/VersionDialog_test.cpp
  LIBS vlstat_window)
target_include_directories(status_window_test PRIVATE ${status_window_dir}/.. ${status_window_dir}/../core
  ${PROJECT_SOURCE_DIR}/outside/lkapi-double)
target_compile_definitions(status_window_test PRIVATE
  LKAPI_DOUBLE_DIR="${CMAKE_BINARY_DIR}/testlib/lkapi-double"
  VALTO_BIN_DIR="${VALTO_BIN_DIR}"
  STATUSWIN_RES="${CMAKE_BINARY_DIR}/testlib/statuswin/STATUSWIN.DLL")
valto_resources(status_window_test ${status_window_dir}/testdata/statuswin_test.rc)
valto_cp932(status_window_test)
valto_module(status_window_res STATUSWIN.DLL ${status_window_dir}/testdata/ResourceLibrary.cpp)
set_target_properties(status_window_res PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testlib/statuswin)
valto_resources(status_window_res ${status_window_dir}/testdata/statuswin_test.rc)
add_dependencies(status_window_test lkapi-double status_window_res lkapiset)
foreach(variant a b)
  valto_module(status_window_version_${variant} VERSION_${variant}.DLL ${status_window_dir}/testdata/ResourceLibrary.cpp)
  set_target_properties(status_window_version_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testlib/statuswin)
  valto_resources(status_window_version_${variant} ${status_window_dir}/testdata/version_${variant}.rc)
  add_dependencies(status_window_test status_window_version_${variant})
endforeach()
target_compile_definitions(status_window_test PRIVATE STATUSWIN_LIBS="${CMAKE_BINARY_DIR}/testlib/statuswin")
# The language libraries, for the scenarios and snapshots in both languages.
target_compile_definitions(status_window_test PRIVATE LANG_DIR="${VALTO_BIN_DIR}")
if(TARGET vlwcheng)
  add_dependencies(status_window_test vlwcheng vlwchjpn)
endif()
