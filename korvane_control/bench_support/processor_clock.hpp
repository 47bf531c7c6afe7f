// The clock the benchmark programs time their work by: the processor time of the calling
// thread. On a machine that others share, a wall clock also counts the time the thread waits
// for a processor, which a loaded machine hands out in slices of milliseconds: a run of the
// work and a run of its reference then differ by whichever was preempted more. The thread's
// processor time leaves that out; what the others' load still does to the caches falls on
// both sides alike when they take turns and each keeps its best run. Every timed work runs on
// the calling thread (OpenCV with one thread).
#pragma once

#include <time.h>

namespace korvane_bench
{

// Seconds of processor time the calling thread has used.
inline double thread_seconds()
{
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The seconds of processor time `work` takes on this thread.
template<typename Work>
double processor_seconds(Work && work)
{
  const double start = thread_seconds();
  work();
  return thread_seconds() - start;
}

}  // namespace korvane_bench
