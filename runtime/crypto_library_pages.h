#pragma once

namespace runtime {

// Hands back the crypto library's code and read-only data pages that this
// process has mapped. Opening the credential store and digesting the
// configuration touch some two megabytes of them at start and at each
// configuration change, and a gateway may then run for months without
// needing them again; they are clean copies of the library file, so whatever
// needs them later maps them again from the page cache. Pages the process
// wrote (relocated data) are left alone.
void ReleaseCryptoLibraryPages();

}  // namespace runtime
