// The timing every benchmark shares: the best of a few runs of the same work.
#pragma once

#include <algorithm>
#include <chrono>

namespace bench {

// The shortest of `repeats` runs of `work`, in seconds.
template <typename Work>
double BestSeconds(int repeats, Work&& work) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace bench
