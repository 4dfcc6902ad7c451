// The core's host, R: interrupts, R's uniform draws and R's console. The only
// file besides routines.cpp that includes R's headers.
#include "host.h"

#include <Rcpp.h>
#include <Rmath.h>

namespace kovrane {
namespace host {

namespace {
void check_interrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

// R's interrupt check runs inside R_ToplevelExec, so a pending interrupt
// ends that call rather than jumping over C++ frames (as Rcpp's
// checkUserInterrupt asks).
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

double uniform(double a, double b) { return Rf_runif(a, b); }

void warning_line(const char* text) { REprintf("%s", text); }

std::ostream& out() { return Rcpp::Rcout; }
std::ostream& err() { return Rcpp::Rcerr; }

}  // namespace host
}  // namespace kovrane
