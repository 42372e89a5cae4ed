// Every global operator new of the program that includes this (in one
// source file) is counted: g_allocations. Every form is replaced, so that no
// block goes from one allocator to another (the sanitizer's runtime brings
// its own forms).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Declared in an unnamed namespace, so each source file that includes this header gets its own
// counter; increments are relaxed because only the total matters, not ordering with other memory.
std::atomic<size_t> g_allocations{0};

// A zero size is raised to 1 so that malloc never returns null for an empty request, which OrThrow
// would take as failure.
void *Allocate(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

// posix_memalign needs an alignment that is a multiple of sizeof(void *), so smaller alignments
// are raised; e.g. align_val_t{4} on a 64-bit build becomes 8.
void *AllocateAligned(size_t size, std::align_val_t alignment) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void *));
  void *memory = nullptr;
  return posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

// The throwing forms pass through here and turn null into bad_alloc, while the nothrow forms hand
// null straight back.
void *OrThrow(void *memory) {
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void *operator new(size_t size) { return OrThrow(Allocate(size)); }
void *operator new[](size_t size) { return OrThrow(Allocate(size)); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new(size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void *operator new[](size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return AllocateAligned(size, a);
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return AllocateAligned(size, a);
}
// Deletes are not counted, and every form calls free, because blocks from both malloc and
// posix_memalign are released with free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
