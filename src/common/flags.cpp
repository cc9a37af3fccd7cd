#include "common/types.h"

int force_overwrite = 0;
int silent = 0;
int keep_foreign_metadata = 0;
