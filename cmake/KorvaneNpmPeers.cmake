# The npm packages the tests run as independent peers, pinned by the lockfiles in npm_peers/ and
# installed once into the build tree by the `npm_peers` target (`make test` builds it before any
# test runs). sparkplug-payload has a folder of its own: beside node-opcua its protobufjs would
# find another major version of 'long'. node-snap7 compiles its native part against this
# machine's Node.js headers rather than downloading them. Each stamp is written only after a
# whole install, inside its node_modules, so removing a folder or changing a lockfile installs
# again.
set(KORVANE_NPM_PEERS_SOURCE ${PROJECT_SOURCE_DIR}/npm_peers)
set(KORVANE_NPM_PEERS_DIR ${CMAKE_BINARY_DIR}/npm_peers)

set(npm_peer_commands)
set(npm_peer_stamps)
set(npm_peer_lockfiles)
foreach(folder IN ITEMS "" sparkplug)
  string(REGEX REPLACE "/$" "" source "${KORVANE_NPM_PEERS_SOURCE}/${folder}")
  string(REGEX REPLACE "/$" "" target "${KORVANE_NPM_PEERS_DIR}/${folder}")
  list(APPEND npm_peer_stamps ${target}/node_modules/.korvane_installed)
  list(APPEND npm_peer_lockfiles ${source}/package.json ${source}/package-lock.json)
  list(APPEND npm_peer_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${target}
    COMMAND ${CMAKE_COMMAND} -E copy ${source}/package.json ${source}/package-lock.json ${target}
    COMMAND ${CMAKE_COMMAND} -E chdir ${target}
            ${CMAKE_COMMAND} -E env npm_config_nodedir=/usr npm_config_build_from_source=true
            npm ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${target}/node_modules/.korvane_installed)
endforeach()
add_custom_command(OUTPUT ${npm_peer_stamps}
  ${npm_peer_commands}
  DEPENDS ${npm_peer_lockfiles}
  COMMENT "Installing the npm test peers from their lockfiles into ${KORVANE_NPM_PEERS_DIR} (node-snap7 builds its native part)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(npm_peers DEPENDS ${npm_peer_stamps})

# Tests and benchmarks that run a peer link this: NODE_PATH and the check that the install is there.
list(JOIN npm_peer_stamps "\",\"" npm_peer_stamp_list)
add_library(korvane_npm_peers INTERFACE)
target_include_directories(korvane_npm_peers INTERFACE ${KORVANE_NPM_PEERS_SOURCE})
target_compile_definitions(korvane_npm_peers INTERFACE
  KORVANE_NPM_MODULES="${KORVANE_NPM_PEERS_DIR}/node_modules"
  KORVANE_SPARKPLUG_NPM_MODULES="${KORVANE_NPM_PEERS_DIR}/sparkplug/node_modules"
  KORVANE_NPM_PEERS_STAMPS="${npm_peer_stamp_list}"
  KORVANE_NPM_PEERS_INSTALL="cmake --build ${CMAKE_BINARY_DIR} --target npm_peers")
