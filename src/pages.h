// Large scratch buffers. First touch of fresh memory is costly here (page
// faults, zeroing), so blocked loops write every block into one buffer, and
// buffers of several megabytes ask Linux for transparent huge pages, which
// cut the faults by 512.
#ifndef KOVRANE_PAGES_H
#define KOVRANE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

const std::size_t huge_page = std::size_t(2) << 20;

// Advises the whole 2 MB pages inside [p, p + bytes) for huge pages. Only a
// hint: where the kernel has none to give, or says no, nothing changes.
inline void advise_huge(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (p == nullptr || bytes < 2 * huge_page) return;
  const std::uintptr_t s = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge_page - 1);
  if (e > s) madvise(reinterpret_cast<void*>(s), e - s, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

struct free_deleter {
  void operator()(double* p) const { std::free(p); }
};
typedef std::unique_ptr<double[], free_deleter> scratch;

// n doubles, uninitialised; huge-page aligned and advised when large.
inline scratch scratch_doubles(std::size_t n) {
  if (n == 0) n = 1;
  if (n > std::size_t(-1) / sizeof(double)) throw std::bad_alloc();
  const std::size_t bytes = n * sizeof(double);
  void* p = nullptr;
  if (bytes >= 2 * huge_page) {
    if (posix_memalign(&p, huge_page, bytes) != 0) p = nullptr;
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  advise_huge(p, bytes);
  return scratch(static_cast<double*>(p));
}

}  // namespace

#endif
