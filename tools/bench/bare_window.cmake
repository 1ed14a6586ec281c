# The bare Qt window that tools/bench/bench_program.py compares the player's
# first paint with. Included from a CMakeLists.txt that has found Qt6::Widgets;
# the executable always lands in <build>/tools/bench, where the script looks.
add_executable(rj_bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(rj_bare_window PRIVATE Qt6::Widgets)
set_target_properties(rj_bare_window PROPERTIES
  AUTOMOC OFF AUTOUIC OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools/bench)
