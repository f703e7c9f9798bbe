// The replaced global allocation functions behind allocation_counter.hpp.
// They count per thread and otherwise behave as the standard ones.
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

// Kept per thread, so allocations made by other threads do not change a test's count. It counts
// calls, not bytes.
thread_local std::uint64_t g_allocations = 0;

// Counts once per call, even when the new-handler loop retries. A size of 0 becomes 1, so that a
// successful call returns a pointer that is not null.
void* allocate(std::size_t size) {
  ++g_allocations;
  if (size == 0) size = 1;
  while (true) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up: 100
// bytes at 64 become 128, and 0 becomes 64.
void* allocate_aligned(std::size_t size, std::align_val_t align) {
  ++g_allocations;
  const std::size_t a = static_cast<std::size_t>(align);
  std::size_t rounded = (size + a - 1) / a * a;
  if (rounded == 0) rounded = a;
  while (true) {
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace ac3::test {
// Reads the calling thread's counter only.
std::uint64_t allocations() noexcept { return g_allocations; }
}  // namespace ac3::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms count the call too. They turn bad_alloc, or any exception from a new-handler,
// into nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }

// Every delete form calls free, which releases blocks from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
