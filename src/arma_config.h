// Armadillo as RcppArmadillo configures it (LAPACK and BLAS, a 32-bit index
// word, no wrapper library), so that the core and the .Call adapter, which
// includes RcppArmadillo.h after this file, see one and the same library;
// and Armadillo's output goes to the host's console (host.h), never to
// std::cout or std::cerr. Include before any Armadillo header.
#ifndef KOVRANE_ARMA_CONFIG_H
#define KOVRANE_ARMA_CONFIG_H

#include "host.h"

#if !defined(ARMA_USE_LAPACK)
#define ARMA_USE_LAPACK
#endif
#if !defined(ARMA_USE_BLAS)
#define ARMA_USE_BLAS
#endif
#define ARMA_HAVE_STD_ISFINITE
#define ARMA_HAVE_STD_ISINF
#define ARMA_HAVE_STD_ISNAN
#define ARMA_HAVE_STD_SNPRINTF
#ifndef ARMA_USE_OPENMP
#define ARMA_USE_OPENMP 1
#endif
#define ARMA_DONT_PRINT_OPENMP_WARNING 1
#define ARMA_DONT_USE_WRAPPER
#define ARMA_IGNORE_DEPRECATED_MARKER
#if !defined(ARMA_64BIT_WORD)
#define ARMA_32BIT_WORD 1
#endif

// Armadillo words its solve() warnings differently from version to version;
// we silence them and print our own line (see solve_sympd in solve.h).
#ifndef ARMA_WARN_LEVEL
#define ARMA_WARN_LEVEL 1
#endif

#define ARMA_COUT_STREAM ::kovrane::host::out()
#define ARMA_CERR_STREAM ::kovrane::host::err()

#endif
