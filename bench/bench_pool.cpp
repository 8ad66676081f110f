// The pool's benchmarks (added with the pool).
#include "bench_common.h"

namespace zektbench {

void registerPoolBenchmarks() {}

}  // namespace zektbench
