enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# korvane_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable whose cases CTest lists one by one.
function(korvane_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()

# korvane_test_properties(TARGETS <test executables...> PROPERTIES <name> <value>...)
# Sets properties on every case CTest lists from these executables. The cases are known only when
# CTest reads the lists gtest_discover_tests wrote, so this must come after the targets' own
# korvane_add_test calls. Tests that time real traffic or stop their peers with SIGSTOP take
# RUN_SERIAL (a loaded machine starves them); tests that start heavy peers take a RESOURCE_LOCK,
# so they do not crowd each other out while lighter tests run beside them.
function(korvane_test_properties)
  cmake_parse_arguments(ARG "" "" "TARGETS;PROPERTIES" ${ARGN})
  list(GET ARG_TARGETS 0 first)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${first}_properties.cmake)
  list(JOIN ARG_PROPERTIES " " properties)
  file(WRITE ${script} "")
  foreach(target IN LISTS ARG_TARGETS)
    file(APPEND ${script}
      "foreach(test IN LISTS ${target}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES ${properties})\nendforeach()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
