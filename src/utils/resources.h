#pragma once
// Process-wide resource settings made once at start, and giving memory back after a large scrape.

#include <cstddef>

namespace hullwatch::utils {

// Raises the soft limit of open files to the hard limit, as the daemon connections of a large
// scrape need one descriptor each. A failure leaves the limit as it was.
void RaiseOpenFileLimit();

// Caps the allocator's arenas (without a cap every thread that allocates may get one of its own,
// each keeping freed memory resident), and keeps large blocks out of them.
void LimitAllocatorArenas();

// Gives freed heap memory back to the system once an answer of at least `bytes` was served: a
// scrape of thousands of containers would otherwise leave its peak resident for good.
void ReleaseMemoryAfter(std::size_t bytes);

}  // namespace hullwatch::utils
