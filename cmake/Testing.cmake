find_package(GTest REQUIRED)

# The throwaway PostgreSQL cluster: started once before the tests that need it and stopped after them,
# also when they fail.
set(QUILLNEST_TESTDB_STATE ${CMAKE_BINARY_DIR}/testdb.state)
add_test(NAME testdb_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/testdb.sh start ${QUILLNEST_TESTDB_STATE})
add_test(NAME testdb_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/testdb.sh stop ${QUILLNEST_TESTDB_STATE})
set_tests_properties(testdb_start PROPERTIES FIXTURES_SETUP database)
set_tests_properties(testdb_stop PROPERTIES FIXTURES_CLEANUP database)

# The tests that run threads against each other, which the tsan preset builds (this target) and runs
# (their label).
add_custom_target(tsan_tests)

# quillnest_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [DATABASE] [TSAN])
# One GoogleTest program, run as one test. DATABASE makes it wait for the cluster and hands it the
# cluster's state file in QUILLNEST_TESTDB_STATE. TSAN runs it under ThreadSanitizer too: it gets the
# label tsan and is built with the target tsan_tests.
function(quillnest_add_test)
  cmake_parse_arguments(T "DATABASE;TSAN" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support GTest::gmock GTest::gtest GTest::gtest_main)
  # Designated initializers that leave members at their defaults are the tests' idiom.
  target_compile_options(${T_NAME} PRIVATE -Wno-missing-field-initializers)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QUILLNEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUILLNEST_BINARY_DIR=${CMAKE_BINARY_DIR};QUILLNEST_TESTDB_STATE=${QUILLNEST_TESTDB_STATE}"
    TIMEOUT 600)
  if(T_DATABASE)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED database)
  endif()
  if(T_TSAN)
    set_tests_properties(${T_NAME} PROPERTIES LABELS tsan)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
endfunction()
