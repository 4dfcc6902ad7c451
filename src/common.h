// What every source file of the numerical core shares: Armadillo as
// configured in arma_config.h, the core's errors, Armadillo's wording of a
// size mismatch, and the BLAS's integer range. Nothing here, nor in any file
// that includes it, speaks to R.
#ifndef KOVRANE_COMMON_H
#define KOVRANE_COMMON_H

#include "arma_config.h"

#include <armadillo>

#include "errors.h"

// Set to 1 in a test build (the sanitizer run) to take the rare fallbacks of
// the fold solvers always: the in-place Cholesky solve then re-forms its
// matrix for solve_sympd, and the dual QPs' rows-form folds give way to the
// features' systems.
#ifndef KOVRANE_TEST_FALLBACKS
#define KOVRANE_TEST_FALLBACKS 0
#endif

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

// Armadillo's message for a size mismatch: "<op>: incompatible matrix
// dimensions: RxC and RxC".
inline std::string incompatible_sizes(const char* op, arma::uword r1, arma::uword c1,
                                      arma::uword r2, arma::uword c2) {
  std::ostringstream msg;
  msg << op << ": incompatible matrix dimensions: " << r1 << 'x' << c1 << " and "
      << r2 << 'x' << c2;
  return msg.str();
}

inline bool fits_blas(arma::uword n) {
  return n <= arma::uword(std::numeric_limits<arma::blas_int>::max());
}

// A plane's norm sqrt(q) from its squared norm q (w'w, or u'K u over a
// basis), floored so that prediction never divides by zero. A NaN compares
// false and stays NaN.
inline double floored_norm(double q) { return std::sqrt(q < 1e-30 ? 1e-30 : q); }

// A twin job whose classes, weights, bases or pairs do not fit together.
[[noreturn]] inline void pair_layout_error() {
  throw kovrane::error(kovrane::error_kind::pair_layout,
                       "the classes' rows, weights and pairs do not match.");
}

// A twin job's probability folds that do not fit its pairs' rows.
[[noreturn]] inline void fold_layout_error() {
  throw kovrane::error(kovrane::error_kind::fold_layout,
                       "the rows, their classes, folds and weights differ in length.");
}

}  // namespace

#endif
