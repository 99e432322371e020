# The libraries are compiled in batches of sources (CMake unity builds): most of a source's compile
# time goes to parsing the Qt and standard headers it includes, which a batch parses once. The test
# programs and the sanitizer copies of the libraries under tests/ are left file by file. Every
# build (make run, make test, CI, install) compiles the libraries the same way.
#
# A batch is one translation unit: names at namespace scope (anonymous namespaces and static
# functions included) must differ across the sources of one library.
set(KORVANE_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per batch of a library's unity build")

# korvane_unity_build_libraries(DIRECTORY): every static library under DIRECTORY, tests/ folders
# left out.
function(korvane_unity_build_libraries directory)
  if(directory MATCHES "/tests(/|$)")
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${KORVANE_UNITY_BATCH_SIZE})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    korvane_unity_build_libraries(${subdirectory})
  endforeach()
endfunction()
