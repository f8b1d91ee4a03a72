#include "utils/resources.h"

#include <malloc.h>
#include <sys/resource.h>

namespace hullwatch::utils {

namespace {
// Below this an answer leaves too little behind to be worth a walk over the heap.
constexpr std::size_t kLargeAnswerBytes = 64u << 10;
}  // namespace

void RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &rl);
}

void LimitAllocatorArenas() {
  (void)mallopt(M_ARENA_MAX, 2);
  // A fixed threshold: by default it rises with each large block freed, after which the buffers
  // of a large scrape (list bodies, parser documents) land in the heap and fragment it for good.
  (void)mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void ReleaseMemoryAfter(std::size_t bytes) {
  if (bytes >= kLargeAnswerBytes) (void)malloc_trim(0);
}

}  // namespace hullwatch::utils
