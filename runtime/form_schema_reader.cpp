#include "form_schema_reader.h"
