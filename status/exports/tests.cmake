# VLSTAT01.DLL through its exports, loaded as the framework loads it.
set(status_exports_dir ${CMAKE_CURRENT_LIST_DIR})
valto_test(status_module_test
  SOURCES ${status_exports_dir}/StatusModule_test.cpp
  LIBS vlplatform)
target_include_directories(status_module_test PRIVATE ${status_exports_dir}/../core ${status_exports_dir}/..
  ${PROJECT_SOURCE_DIR}/outside/lkapi-double)
target_compile_definitions(status_module_test PRIVATE
  LKAPI_DOUBLE_DIR="${CMAKE_BINARY_DIR}/testlib/lkapi-double"
  LKAPI_PARTIAL_DIR="${CMAKE_BINARY_DIR}/testlib/lkapi-partial"
  VALTO_BIN_DIR="${VALTO_BIN_DIR}")
add_dependencies(status_module_test lkapi-double lkapi-partial VLSTAT01)
valto_cp932(status_module_test)
# The PrEnumItem tests read notify item strings from the core's test library.
target_compile_definitions(status_module_test PRIVATE ITEMS_DLL="${CMAKE_BINARY_DIR}/testlib/items/ITEMS.DLL")
add_dependencies(status_module_test status_test_items)
