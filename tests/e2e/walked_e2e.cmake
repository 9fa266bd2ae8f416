# The engine told by the front end which path arguments a folder walk listed.
velto_add_gtest(walked_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/walked_e2e_test.cpp
  LIBS Boost::filesystem ZLIB::ZLIB LABELS e2e)
add_dependencies(walked_e2e_test core)
