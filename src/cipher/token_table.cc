#include "cipher/token_table.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <mutex>
#include <new>

#include "base/platform.h"

namespace dnc {

namespace {

constexpr size_t tableBytes = TokenTable::words * sizeof(uint64_t);

// Tokens of English text fill about 1,200 pages, of text in many scripts
// about 3,700: 16 MiB holds the blocks that repeat in any text.
constexpr size_t processPageBudget = 4096;

// Under a limit on the address space the table's 128 MiB would leave too
// little for the buffers and threads: there the per-thread caches serve.
constexpr rlim_t leastAddressSpace = rlim_t{1} << 30;

bool addressSpaceAllows() {
  // Without sparse memory the table would cost its whole 128 MiB.
  if (!DNC_HAVE_SPARSE_MEMORY) return false;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= leastAddressSpace;
}

struct Shared {
  std::mutex mutex;
  TokenTable* table = nullptr;
  bool tried = false;  // to make the table
  uint32_t key = 0;
  bool hasKey = false;
  unsigned leases = 0;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

TokenTable::TokenTable(size_t pageBudget) : pageBudget_(pageBudget) {
  void* p = ::mmap(nullptr, tableBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  // A huge page would make one stored token cost 2 MiB.
  ::madvise(p, tableBytes, MADV_NOHUGEPAGE);
  words_ = static_cast<uint64_t*>(p);
}

TokenTable::~TokenTable() {
  if (words_ != nullptr) ::munmap(words_, tableBytes);
}

bool TokenTable::admit(std::atomic<uint64_t>& bits, uint64_t bit) {
  if (touched_.load(std::memory_order_relaxed) >= pageBudget_) return false;
  if ((bits.fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
    touched_.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

bool TokenTable::clear() {
  if (::madvise(words_, tableBytes, MADV_DONTNEED) != 0) return false;
  for (std::atomic<uint64_t>& bits : pageBits_) bits.store(0);
  touched_.store(0);
  return true;
}

TokenTableLease::TokenTableLease(uint32_t key) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.tried) {
    s.tried = true;
    if (addressSpaceAllows()) {
      s.table = new (std::nothrow) TokenTable(processPageBudget);
      if (s.table != nullptr && !s.table->ok()) {
        delete s.table;
        s.table = nullptr;
      }
    }
  }
  if (s.table == nullptr) return;
  if (!s.hasKey || s.key != key) {
    if (s.leases != 0) return;
    if (s.hasKey && !s.table->clear()) {
      // Its pages may hold another key's tokens.
      delete s.table;
      s.table = nullptr;
      return;
    }
    s.key = key;
    s.hasKey = true;
  }
  ++s.leases;
  table_ = s.table;
}

TokenTableLease::~TokenTableLease() {
  if (table_ == nullptr) return;
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.leases;
}

}  // namespace dnc
