velto_add_gtest(png_output_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_output_test.cpp
  LIBS velto_png_output velto_png_encode velto_png_pipeline velto_png_chunks velto_engine PNG::PNG
       PkgConfig::LCMS2 Boost::filesystem ZLIB::ZLIB
  LABELS codec)
