# glyphmint_library(NAME DIR [DEPS ...]): an internal static library from the
# .cpp files of DIR (tests live under tests/, never beside the code).
function(glyphmint_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # Every layer's objects go into the installed library (see packaging/).
  set_property(GLOBAL APPEND PROPERTY GLYPHMINT_LAYERS ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# glyphmint_test(NAME SOURCES ... DEPS ...): a GoogleTest program run by CTest,
# one CTest test per test case.
function(glyphmint_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    GLYPHMINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    GLYPHMINT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    GLYPHMINT_SYSTEM_PYTHON="${GLYPHMINT_SYSTEM_PYTHON}"
    GLYPHMINT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # NO_PRETTY_VALUES: a parameterised test is named by its generated name alone,
  # not followed by the printed bytes of its parameter (which hold addresses and
  # padding, so they differ from run to run).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300)
endfunction()
