# The engine ended by a cleanup signal at the moment it creates a temporary.
# A preloaded library sends the signal at that moment.
add_library(velto_signal_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/signal_shim.cpp)
target_link_libraries(velto_signal_shim PRIVATE ${CMAKE_DL_LIBS})
velto_add_gtest(signal_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_e2e_test.cpp
  LIBS Boost::filesystem ZLIB::ZLIB LABELS e2e)
add_dependencies(signal_e2e_test core velto_signal_shim)
set_property(TEST signal_e2e_test APPEND PROPERTY ENVIRONMENT "VELTO_SIGNAL_SHIM=$<TARGET_FILE:velto_signal_shim>")
