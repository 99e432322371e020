#include "secret_fields.h"
