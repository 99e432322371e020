#pragma once

#include <QString>

// Environment-based settings (service addresses, KORVANE_ overrides). Before
// the first value is read, one .env file is loaded into the process
// environment, once per process; variables already set win over the file.
class EnvironmentConfig {
public:
    EnvironmentConfig() = delete;

    // Whether .env in the working and application directories are candidates;
    // matters only before the loading has run.
    static void SetImplicitDotEnvEnabled(bool enabled);
    // Runs the loading if it has not run yet; true when a file was read.
    static bool LoadDotEnv();
    // The variable's trimmed value after the loading; empty when unset.
    static QString Value(const char* name);
};
