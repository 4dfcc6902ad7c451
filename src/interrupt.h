// Interrupts. Long loops count their work (about one unit per flop) and,
// every interrupt_work units (a few milliseconds), ask the host whether the
// user has interrupted (host::interrupt_pending, which never jumps over C++
// frames). A pending interrupt is thrown as kovrane::interrupted, which
// unwinds to the routine's frame; the frame raises R's interrupt once the
// arguments and the random-number scope are released. Nothing is computed
// differently when no interrupt comes.
#ifndef KOVRANE_INTERRUPT_H
#define KOVRANE_INTERRUPT_H

#include "common.h"

#include <algorithm>

namespace {

const double interrupt_work = 1e7;

inline void check_interrupt() {
  if (kovrane::host::interrupt_pending()) throw kovrane::interrupted();
}

inline void tick(double& work, double amount) {
  work += amount;
  if (work >= interrupt_work) {
    work = 0.0;
    check_interrupt();
  }
}

// Large products are formed a panel of columns at a time, so that the host can be
// asked about an interrupt between panels (see tick). Each entry is
// still one dot product over the same terms in the same order; the panels
// are used only for finite operands, where the reference BLAS's skipping of
// zero terms in some routines and not others cannot change a value.
const double panel_work = 33554432.0;  // 2^25 multiply-adds per panel

// Columns per panel of an n-row product over p terms: a multiple of `step`
// (64 in use, so that panels start where the BLAS's own column tiles would:
// OpenBLAS then gives the same bits as for the whole product).
inline arma::uword panel_cols(arma::uword n, arma::uword p, arma::uword step) {
  const double per_col = std::max(1.0, double(n) * double(p));
  const arma::uword c = arma::uword(std::max(1.0, panel_work / per_col));
  return std::max(step, c / step * step);
}

// Rows per call of such a panel of w columns: all n, unless that would be
// more than 4 panels' work (many terms per entry); then a multiple of 64
// that keeps a call near a panel's work.
inline arma::uword panel_rows(arma::uword n, arma::uword w, arma::uword p) {
  const double per_row = std::max(1.0, double(w) * double(p));
  if (double(n) * per_row <= 4.0 * panel_work) return std::max<arma::uword>(n, 1);
  const arma::uword r = arma::uword(4.0 * panel_work / per_row) / 64 * 64;
  return std::max<arma::uword>(64, r);
}

}  // namespace

#endif
