# The embedded artwork: every picture loads with the size, depth and colours the window
# and the settings dialog rely on; the desktop entry and the manual the install puts out.
tabulo_add_gtest(test_resources SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resources.cpp LIBS tabulo_resources)
target_compile_definitions(test_resources PRIVATE
  TABULO_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources"
  TABULO_APP_BINARY_DIR="${CMAKE_BINARY_DIR}/app")
add_dependencies(test_resources tabulo_manual)
