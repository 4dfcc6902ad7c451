# Shared helpers: calling the registered routines directly, and checking an
# error's exact message and condition class.

routine_args <- list(
  kernel_matrix_cpp = c("X", "Y", "kernel", "gamma", "degree", "coef0"),
  smo_cpp = c("X", "y", "C", "kernel", "gamma", "degree", "coef0", "tol", "max_passes",
              "max_iter"),
  qptsvm_linear_cpp = c("A", "B", "c1", "c2", "eps", "max_iter", "tol"),
  qptsvm_kernel_cpp = c("A", "B", "basis", "kernel", "gamma", "degree", "coef0", "c1", "c2",
                        "eps", "max_iter", "tol"),
  lstsvm_linear_cpp = c("A", "B", "c1", "c2", "eps"),
  lstsvm_kernel_cpp = c("A", "B", "basis", "kernel", "gamma", "degree", "coef0", "c1", "c2",
                        "eps"),
  # the weighted forms: one weight per sample row, after the samples
  smo_weighted_cpp = c("X", "y", "s", "C", "kernel", "gamma", "degree", "coef0", "tol",
                       "max_passes", "max_iter"),
  qptsvm_linear_weighted_cpp = c("A", "B", "sA", "sB", "c1", "c2", "eps", "max_iter", "tol"),
  qptsvm_kernel_weighted_cpp = c("A", "B", "sA", "sB", "basis", "kernel", "gamma", "degree",
                                 "coef0", "c1", "c2", "eps", "max_iter", "tol"),
  lstsvm_linear_weighted_cpp = c("A", "B", "sA", "sB", "c1", "c2", "eps"),
  lstsvm_kernel_weighted_cpp = c("A", "B", "sA", "sB", "basis", "kernel", "gamma", "degree",
                                 "coef0", "c1", "c2", "eps")
)

# A small valid call of each routine.
small_X <- matrix(c(0.1, 0.5, -0.3, 0.8, 1.2, -0.7, 0.4, 0.9), 4)
valid_args <- list(
  kernel_matrix_cpp = list(X = small_X, Y = small_X, kernel = "rbf", gamma = 1, degree = 3L,
                           coef0 = 0),
  smo_cpp = list(X = small_X, y = c(1, -1, 1, -1), C = 1, kernel = "linear", gamma = 1,
                 degree = 3L, coef0 = 0, tol = 1e-3, max_passes = 2L, max_iter = 5L),
  qptsvm_linear_cpp = list(A = small_X, B = small_X + 1, c1 = 1, c2 = 1, eps = 1e-4,
                           max_iter = 20L, tol = 1e-6),
  qptsvm_kernel_cpp = list(A = small_X, B = small_X + 1, basis = small_X, kernel = "rbf",
                           gamma = 1, degree = 3L, coef0 = 0, c1 = 1, c2 = 1, eps = 1e-4,
                           max_iter = 20L, tol = 1e-6),
  lstsvm_linear_cpp = list(A = small_X, B = small_X + 1, c1 = 1, c2 = 1, eps = 1e-4),
  lstsvm_kernel_cpp = list(A = small_X, B = small_X + 1, basis = small_X, kernel = "rbf",
                           gamma = 1, degree = 3L, coef0 = 0, c1 = 1, c2 = 1, eps = 1e-4)
)
small_w <- list(s = c(1, 2, 0.5, 1), sA = c(1, 2, 0.5, 1), sB = c(0.5, 1, 1, 3))
for (name in c("smo", "qptsvm_linear", "qptsvm_kernel", "lstsvm_linear", "lstsvm_kernel"))
  valid_args[[paste0(name, "_weighted_cpp")]] <- c(valid_args[[paste0(name, "_cpp")]], small_w)

# The conversion kind of each parameter name; the rest are doubles.
param_kind <- c(X = "matrix", Y = "matrix", A = "matrix", B = "matrix", basis = "matrix",
                y = "vector", s = "vector", sA = "vector", sB = "vector", kernel = "string", degree = "int", max_passes = "int",
                max_iter = "int")
kind_of <- function(p) if (p %in% names(param_kind)) param_kind[[p]] else "double"

# The registered routine, as the package's own R code reaches it.
routine <- function(name) get(paste0("_kovrane_", name), envir = asNamespace("kovrane"))

# Call routine `name` with a named list of arguments, put in the routine's order.
call_routine <- function(name, args) {
  args <- args[routine_args[[name]]]
  do.call(.Call, c(list(routine(name)), unname(args)))
}

catch_error <- function(expr) {
  tryCatch({ expr; NULL }, error = function(e) e)
}

# The error raised by expr has exactly this message and, when given, the C++
# condition class headed by `class`.
expect_cpp_error <- function(expr, message, class = NULL) {
  e <- catch_error(expr)
  expect_false(is.null(e), label = "an error was raised")
  expect_identical(conditionMessage(e), message)
  if (!is.null(class))
    expect_identical(class(e), c(class, "C++Error", "error", "condition"))
  invisible(e)
}

size_error <- function(op, r1, c1, r2, c2) {
  sprintf("%s: incompatible matrix dimensions: %dx%d and %dx%d", op, r1, c1, r2, c2)
}

# tools/valgrind.sh sets KOVRANE_UNDER_VALGRIND: tests whose native work is
# covered elsewhere in the suite, or runs in child processes that valgrind
# does not follow, skip there.
skip_under_valgrind <- function(why) skip_if(nzchar(Sys.getenv("KOVRANE_UNDER_VALGRIND")), why)

# A pair of a fit as its routine returned it, rebuilt from the pair's record
# (i: its number or name): a twin pair's planes (w1, b1, w2, b2 or u1, ...,
# norm1, norm2, then dual1 and dual2 for the dual QPs), an SMO pair's model
# (alpha, b, support_indices, support_vectors, support_alpha, support_y,
# iterations), so that a fit can be compared with the routines themselves.
pair_model <- function(fit, i = 1L) {
  p <- fit$pairs[[i]]
  if (inherits(fit, "smo_svm"))
    return(list(alpha = p$alpha, b = p$b, support_indices = p$support,
                support_vectors = fit$basis[p$rows, , drop = FALSE],
                support_alpha = abs(p$W), support_y = sign(p$W), iterations = p$iterations))
  w <- if (fit$kernel == "linear") c("w1", "w2") else c("u1", "u2")
  out <- stats::setNames(list(p$W[, 1L, drop = FALSE], p$b[[1L]], p$W[, 2L, drop = FALSE],
                              p$b[[2L]], p$scales[[1L]], p$scales[[2L]]),
                         c(w[1L], "b1", w[2L], "b2", "norm1", "norm2"))
  c(out, p$duals)
}
