// Case weights of the weighted trainers.
#ifndef KOVRANE_WEIGHTS_H
#define KOVRANE_WEIGHTS_H

#include "common.h"

namespace {

// One weight per row of the samples they weigh. Their values are checked in
// R; a length that does not match is an error here rather than a read past
// the end.
inline void check_weights(const arma::vec& s, arma::uword rows, const char* name,
                          const char* of) {
  if (s.n_elem != rows) {
    std::ostringstream msg;
    msg << name << " holds " << unsigned(s.n_elem) << " weights for the " << unsigned(rows)
        << " rows of " << of << '.';
    throw kovrane::error(kovrane::error_kind::weight_count, msg.str());
  }
}

// Upper bounds of the multipliers: one for all, or one per row (the
// penalty times the row's weight). Indexed alike, so one template serves both
// and the unweighted path keeps its arithmetic.
struct same_bound {
  double c;
  double operator[](arma::uword) const { return c; }
};
struct row_bounds {
  const double* c;
  double operator[](arma::uword i) const { return c[i]; }
};

}  // namespace

#endif
