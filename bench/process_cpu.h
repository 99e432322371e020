#pragma once

#include <QtGlobal>

// User and system CPU seconds another process of ours has used so far (0 when
// it cannot be read), from /proc: the benches measure the service they start.
double ProcessCpuSeconds(qint64 pid);
