// What every source file of the library shares: Armadillo as configured here,
// Armadillo's wording of a size mismatch, and the BLAS's integer range.
#ifndef KOVRANE_COMMON_H
#define KOVRANE_COMMON_H

// Armadillo words its solve() warnings differently from version to version;
// we silence them and print our own line (see solve_sympd in solve.h).
#ifndef ARMA_WARN_LEVEL
#define ARMA_WARN_LEVEL 1
#endif

#include <RcppArmadillo.h>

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

}  // namespace

#endif
