# The held input against a write() that is under way while the file is read.
velto_add_gtest(replace_race_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replace_race_test.cpp
  LIBS velto_platform Boost::filesystem LABELS core)
