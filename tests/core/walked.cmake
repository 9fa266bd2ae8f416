# The front end's word on which path arguments a folder walk listed.
velto_add_gtest(walked_arguments_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/walked_arguments_test.cpp
  LIBS velto_walked LABELS core)
