# Helpers that give every module, program and test of the project the same
# flags, file names and test registration.

set(VALTO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# GCC 12's optimiser reports buffer overlaps and overflows inside the
# standard library's string and vector code that cannot happen (its own
# known false alarms); optimised builds leave those four checks to the
# debug build, where they are quiet, and to its sanitizers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(check restrict stringop-overflow stringop-overread array-bounds)
    list(APPEND VALTO_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-${check}>)
  endforeach()
endif()

if(VALTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage-guided fuzzing (./run fuzz, clang only): every object carries
# libFuzzer's edge counters and comparison hooks, and each fuzz target is
# linked with libFuzzer. The targets and their seed folders are listed in
# fuzz/targets.txt of the build folder for the script that runs them.
if(VALTO_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link -O1)
  add_custom_target(fuzz_all)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
endif()

# The system's narrow string literals are code page 932, as on its home
# platform: a text written in UTF-8 in the source comes out as the same bytes
# as in the original. Clang encodes literals in UTF-8 only; in the libFuzzer
# build they stay UTF-8 (they are trace and message texts, which no parser
# reads back).
function(valto_cp932 target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=CP932)
endfunction()

function(valto_warnings target)
  target_compile_options(${target} PRIVATE ${VALTO_WARNINGS})
endfunction()

# Adds every sub-folder of DIR that carries a CMakeLists.txt, so that a new
# service or stand-in joins the build without touching a shared file.
function(valto_add_children dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# A platform library: an ordinary shared object that exports the Windows names
# it implements (extern "C", default visibility) and hides everything else.
function(valto_platform_library target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
  valto_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY VALTO_PLATFORM_LIBS ${target})
endfunction()

# A module of the system or a stand-in, built under its Windows file name
# (NAME VLSTAT01.DLL gives build/bin/VLSTAT01.DLL).
function(valto_module target file_name)
  add_library(${target} SHARED ${ARGN})
  get_filename_component(base ${file_name} NAME_WE)
  get_filename_component(ext ${file_name} EXT)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${base} SUFFIX ${ext}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  valto_warnings(${target})
endfunction()

# A program built under its Windows file name (VLSHEET1.EXE) or a plain name.
function(valto_program target file_name)
  add_executable(${target} ${ARGN})
  get_filename_component(base ${file_name} NAME_WE)
  get_filename_component(ext ${file_name} EXT)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base} SUFFIX "${ext}")
  valto_warnings(${target})
endfunction()

# A GoogleTest binary. Its tests are listed when CTest runs (PRE_TEST), so that
# the i386 build can list them through its emulator. They run headless even on
# a desktop with DISPLAY set; a test that wants X11 asks for it itself.
function(valto_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${VALTO_BIN_DIR}")
  valto_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "VALTO_BIN=${VALTO_BIN_DIR}" ENVIRONMENT_MODIFICATION "VALTO_DISPLAY_BACKEND=set:headless"
    TIMEOUT 300)
endfunction()

# A fuzz target: a function LLVMFuzzerTestOneInput in SOURCES. It is linked
# with the project's own bounded driver (fuzz/driver.cpp), which runs it over
# the seed folder and a fixed number of mutations; CTest runs that briefly.
# In the libFuzzer build it is linked with libFuzzer instead, and NAME_blind
# is the same target on the project's driver, counting the edges it reaches.
function(valto_fuzz target)
  cmake_parse_arguments(F "" "SEEDS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT VALTO_FUZZ)
    return()
  endif()
  if(VALTO_LIBFUZZER)
    if(NOT TARGET valto_blind_driver)
      add_library(valto_blind_driver OBJECT ${PROJECT_SOURCE_DIR}/fuzz/driver.cpp)
      target_compile_options(valto_blind_driver PRIVATE -fno-sanitize=fuzzer-no-link)
      target_compile_definitions(valto_blind_driver PRIVATE VALTO_DRIVER_COUNTS_EDGES)
    endif()
    add_executable(${target} ${F_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_executable(${target}_blind ${F_SOURCES} $<TARGET_OBJECTS:valto_blind_driver>)
    # The modules' constructors register their counters with the driver.
    target_link_options(${target}_blind PRIVATE -rdynamic)
    # What a caller adds to the target afterwards applies to both.
    target_include_directories(${target}_blind PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}_blind PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    foreach(t ${target} ${target}_blind)
      target_link_libraries(${t} PRIVATE ${F_LIBS})
      set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
        BUILD_RPATH "${VALTO_BIN_DIR}")
      valto_warnings(${t})
    endforeach()
    add_dependencies(fuzz_all ${target} ${target}_blind)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${target} ${F_SEEDS}\n")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/driver.cpp)
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
    BUILD_RPATH "${VALTO_BIN_DIR}")
  valto_warnings(${target})
  add_test(NAME fuzz.${target} COMMAND ${target} -runs=${F_RUNS} ${F_SEEDS})
  set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# A Google Benchmark program, built only with VALTO_BENCH.
function(valto_bench target)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VALTO_BENCH)
    return()
  endif()
  add_executable(${target} ${B_SOURCES})
  target_link_libraries(${target} PRIVATE benchmark::benchmark ${B_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks
    BUILD_RPATH "${VALTO_BIN_DIR}")
  valto_warnings(${target})
endfunction()
