/* The task runtime's start-up configuration. A multicore program's main names the number of
   task carriers before anything else runs; the count is kept for the scheduler, which starts its
   carriers from it. A count below 1 asks for one carrier. */
#include "vorn_runtime.h"

int64_t __vorn_task_carrier_count = 1;

void __vorn_task_carriers_configure(int64_t count) { __vorn_task_carrier_count = count < 1 ? 1 : count; }
