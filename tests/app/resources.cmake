# The embedded artwork: every picture loads with the size, depth and colours the window
# and the settings dialog rely on.
tabulo_add_gtest(test_resources SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resources.cpp LIBS tabulo_resources)
