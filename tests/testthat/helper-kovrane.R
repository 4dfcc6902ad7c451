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
                        "eps")
)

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
