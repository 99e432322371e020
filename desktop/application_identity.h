#pragma once

namespace cli {

// Organisation name and domain: set before any application object exists.
void SetOrganisation();
// Application name and version: set right after the application object.
void SetApplicationIdentity();
// KORVANE_SETTINGS_DIR (trimmed, when not empty) becomes the directory of
// every default-constructed settings object, in INI format; it is created.
void ApplySettingsDirectory();

}  // namespace cli
