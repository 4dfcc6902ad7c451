// What the numerical core asks of the program it runs in: whether the user
// has interrupted, uniform draws from the host's random stream, a place for
// console lines, and the two streams Armadillo prints to. Declared here
// without any of the host's headers; host.cpp answers for R.
#ifndef KOVRANE_HOST_H
#define KOVRANE_HOST_H

#include <ostream>

namespace kovrane {
namespace host {

// True when the user has asked to stop. Asking must not jump over the
// caller's frames: the core unwinds by exception (see interrupted).
bool interrupt_pending();

// One draw, uniform on (a, b), from the host's random stream; the stream is
// the caller's to open and close around the call into the core.
double uniform(double a, double b);

// Writes text (whole lines, ending in '\n') to the host's error console.
void warning_line(const char* text);

// Armadillo's output and error streams (ARMA_COUT_STREAM, ARMA_CERR_STREAM).
std::ostream& out();
std::ostream& err();

}  // namespace host
}  // namespace kovrane

#endif
