# Tests of the window system: a program that posts from another process, the
# test binary with its own resources, and the dialog-template fuzz target.
valto_program(vlpost vlpost post_main.cpp)
target_link_libraries(vlpost PRIVATE vlwindow)
valto_test(window_test SOURCES Window_test.cpp LIBS vlwindow vlgdi vlcore)
target_include_directories(window_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
valto_resources(window_test testdata/window_test.rc)
add_dependencies(window_test vlpost)
valto_fuzz(window_template_fuzz SOURCES DialogTemplate_fuzz.cpp LIBS vlwindow vlcore
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds)
# The X11 back end under Xvfb (skipped when Xvfb or a libX11 for the build is missing).
valto_test(window_x11_test SOURCES x11/X11_test.cpp LIBS vlwindow vlgdi vlcore)
target_include_directories(window_x11_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
