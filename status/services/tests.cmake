# Tests of the monitor services: language selection, troubleshooting help and
# the help pages dialog, recovery with the lkapiset.exe stand-in, sounds.
set(status_services_dir ${CMAKE_CURRENT_LIST_DIR})
valto_test(status_services_test
  SOURCES
    ${status_services_dir}/Language_test.cpp
    ${status_services_dir}/Troubleshooting_test.cpp
    ${status_services_dir}/Recovery_test.cpp
    ${status_services_dir}/SoundList_test.cpp
  LIBS vlstat_services)
target_include_directories(status_services_test PRIVATE ${status_services_dir}/..)
target_compile_definitions(status_services_test PRIVATE VALTO_BIN_DIR="${VALTO_BIN_DIR}")
valto_resources(status_services_test ${status_services_dir}/testdata/services_test.rc)
valto_cp932(status_services_test)
add_dependencies(status_services_test lkapiset)

# Fuzz target over the help page resource.
valto_fuzz(fuzz_help_pages SOURCES ${status_services_dir}/fuzz/help_pages_fuzz.cpp LIBS vlstat_services
  SEEDS ${status_services_dir}/fuzz/seeds)
if(TARGET fuzz_help_pages)
  target_include_directories(fuzz_help_pages PRIVATE ${status_services_dir}/..)
endif()
