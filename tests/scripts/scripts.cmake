# The package set-up script, run with stand-ins for the package tools (nothing
# is installed) while the test holds their locks. The limit leaves room for a
# script that waits out a bound when it should not, so that the test's own
# checks report it.
add_test(NAME install_deps_test
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_deps_test.sh ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh)
set_tests_properties(install_deps_test PROPERTIES LABELS scripts TIMEOUT 600)

# The count of skipped cases that ends test.sh, from a real ctest run of
# stand-in programs. Half a second when idle, it has taken 14 s on a loaded
# machine; the limit only catches a hang.
add_test(NAME skip_summary_test
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/skip_summary_test.sh ${CMAKE_SOURCE_DIR}/scripts/skip-summary.sh)
set_tests_properties(skip_summary_test PROPERTIES LABELS scripts TIMEOUT 600)

# run.sh builds only the programs it starts; stand-ins log what it asks for.
add_test(NAME run_sh_test
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_sh_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(run_sh_test PROPERTIES LABELS scripts TIMEOUT 600)
