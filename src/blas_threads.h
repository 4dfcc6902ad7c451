// One BLAS thread for a block of small products. OpenBLAS hands even a
// 100 x 100 product to its threads; on a machine of few cores waking them
// costs more than the product (the probability folds of a pair of 200 rows
// take twice as long on two threads as on one). The user's thread count
// comes back when the block ends, by error or interrupt too. Other BLAS are
// left alone.
#ifndef KOVRANE_BLAS_THREADS_H
#define KOVRANE_BLAS_THREADS_H

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#define KOVRANE_HAS_DLSYM 1
#endif

namespace {

// OpenBLAS's thread count, or 0 where R's BLAS is another.
inline int openblas_threads() {
#ifdef KOVRANE_HAS_DLSYM
  using get_fn = int (*)();
  // the BLAS R loaded, if it is OpenBLAS
  static const get_fn get =
      reinterpret_cast<get_fn>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  return get == nullptr ? 0 : get();
#else
  return 0;
#endif
}

class one_blas_thread {
 public:
  // small: whether the block's products are too small to share
  explicit one_blas_thread(bool small) {
#ifdef KOVRANE_HAS_DLSYM
    if (!small) return;
    using set_fn = void (*)(int);
    static const set_fn set =
        reinterpret_cast<set_fn>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set == nullptr) return;
    const int threads = openblas_threads();
    if (threads <= 1) return;
    set(1);
    set_ = set;
    threads_ = threads;
#else
    (void)small;
#endif
  }
  ~one_blas_thread() {
    if (set_ != nullptr) set_(threads_);
  }
  one_blas_thread(const one_blas_thread&) = delete;
  one_blas_thread& operator=(const one_blas_thread&) = delete;

 private:
  void (*set_)(int) = nullptr;
  int threads_ = 0;
};

// Products below this many flops (rows x features^2 of a fold problem) run
// on one thread: a pair of 1,500 rows and 200 basis rows is still faster so.
constexpr double one_thread_work = 1e8;

}  // namespace

#endif
