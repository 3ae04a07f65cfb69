# Tests of the status query core.
set(status_core_dir ${CMAKE_CURRENT_LIST_DIR})
valto_test(status_core_test
  SOURCES
    ${status_core_dir}/StatusReply_test.cpp
    ${status_core_dir}/StatusClass_test.cpp
    ${status_core_dir}/StatusTable_test.cpp
    ${status_core_dir}/StatusQuery_test.cpp
    ${status_core_dir}/ProfileText_test.cpp
    ${status_core_dir}/PrinterStore_test.cpp
    ${status_core_dir}/CommLibrary_test.cpp
    ${status_core_dir}/ModuleState_test.cpp
  LIBS vlstat_core)
foreach(test status_core_test)
  target_include_directories(${test} PRIVATE ${status_core_dir} ${status_core_dir}/.. ${PROJECT_SOURCE_DIR}/outside/lkapi-double)
  target_compile_definitions(${test} PRIVATE
    LKAPI_DOUBLE_DIR="${CMAKE_BINARY_DIR}/testlib/lkapi-double"
    LKAPI_PARTIAL_DIR="${CMAKE_BINARY_DIR}/testlib/lkapi-partial"
    VALTO_BIN_DIR="${VALTO_BIN_DIR}")
  add_dependencies(${test} lkapi-double lkapi-partial)
  valto_cp932(${test})
endforeach()

# Fuzz targets over the reply decoder, the tagged reply, the profile reader
# and the shared window table.
valto_fuzz(fuzz_status_reply SOURCES ${status_core_dir}/fuzz/status_reply_fuzz.cpp LIBS vlstat_core
  SEEDS ${status_core_dir}/fuzz/seeds/reply)
valto_fuzz(fuzz_tagged_reply SOURCES ${status_core_dir}/fuzz/tagged_reply_fuzz.cpp LIBS vlstat_core
  SEEDS ${status_core_dir}/fuzz/seeds/tagged)
valto_fuzz(fuzz_profile_text SOURCES ${status_core_dir}/fuzz/profile_text_fuzz.cpp LIBS vlstat_core
  SEEDS ${status_core_dir}/fuzz/seeds/profile)
valto_fuzz(fuzz_window_table SOURCES ${status_core_dir}/fuzz/window_table_fuzz.cpp LIBS vlstat_core RUNS 1000
  SEEDS ${status_core_dir}/fuzz/seeds/window_table)
foreach(target fuzz_status_reply fuzz_tagged_reply fuzz_profile_text fuzz_window_table)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${status_core_dir}/..)
  endif()
endforeach()

# A resource library with notify item strings for the PrEnumItem tests.
valto_module(status_test_items ITEMS.DLL ${status_core_dir}/testdata/ItemsModule.cpp)
set_target_properties(status_test_items PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testlib/items)
valto_resources(status_test_items ${status_core_dir}/testdata/items.rc)
