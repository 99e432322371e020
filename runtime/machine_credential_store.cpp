#include "machine_credential_store.h"
