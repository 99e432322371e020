# ccache with a base directory lets a fresh clone in another folder reuse
# the objects an earlier build of the same sources left in the cache.
find_program(KORVANE_CCACHE ccache)
if(KORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()
