#include "configuration_store.h"
