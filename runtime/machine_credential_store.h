#pragma once

#include "credential_store.h"

#include <QString>

#include <memory>

namespace runtime {

// Service attribute of every item the service keeps in its credential store.
inline constexpr const char kServiceLabel[] = "korvane";

// Opens, or on first start creates, the service's private encrypted credential
// store in stateDirectory (credentials.keychain, unlocked by the owner-only
// keychain-password beside it). Null with the reason in *error on failure.
std::unique_ptr<CredentialStore> CreateMachineCredentialStore(const QString& stateDirectory, QString* error);

}  // namespace runtime
