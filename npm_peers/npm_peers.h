// The npm packages the tests run as independent peers (node-opcua, node-snap7, nodes7,
// st-ethernet-ip, and sparkplug-payload in a folder of its own) come from lockfiles, installed
// once into the build tree before the tests run. A test never installs them: when they are
// missing it fails and names the command that installs them, so a missing install step cannot
// pass for a green run.
#pragma once

#include <filesystem>
#include <string>

// Empty when every install is in place; otherwise what is missing and how to install it.
inline std::string MissingNpmPeers()
{
    for (const char* stamp : {KORVANE_NPM_PEERS_STAMPS})
        if (!std::filesystem::exists(stamp))
            return std::string("the npm test peers are not installed (no ") + stamp +
                   "); install them with: " KORVANE_NPM_PEERS_INSTALL;
    return {};
}
