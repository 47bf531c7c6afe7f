// The heap policy of the benchmark programs: what a run frees comes back warm to the next.
#pragma once

#include <malloc.h>

namespace korvane_bench
{

// Makes the heap keep what is freed, for the whole program: every block comes from the heap,
// none from a mapping of its own, and nothing goes back to the system. Left to glibc's
// defaults, a block above its moving mmap threshold is fresh pages from the kernel on every
// run and one below it is reused memory, so the side of a ratio that allocates the larger
// blocks (the larger floor, the longer text, the larger frame) pays page faults the other
// does not, and the figures time the allocator's state instead of the work. Call once at the
// start of main.
inline void keep_freed_memory()
{
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);  // never give memory back
}

}  // namespace korvane_bench
