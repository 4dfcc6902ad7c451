# Argument checks. The native routines accept any value and would train a
# useless model from a bad one, so every argument is checked here first, and
# the error names the argument and what it must be.

fail <- function(...) stop(sprintf(...), call. = FALSE)

is_number <- function(v) {
  is.numeric(v) && length(v) == 1L && is.null(dim(v)) && !is.na(v)
}

# A single number in (0, Inf): penalties, kernel scale, tolerances.
check_positive <- function(v, name) {
  if (!is_number(v) || !is.finite(v) || v <= 0)
    fail("%s must be a single positive finite number.", name)
  as.double(v)
}

# A single number in [0, Inf): the ridge.
check_nonnegative <- function(v, name) {
  if (!is_number(v) || !is.finite(v) || v < 0)
    fail("%s must be a single non-negative finite number.", name)
  as.double(v)
}

check_finite <- function(v, name) {
  if (!is_number(v) || !is.finite(v)) fail("%s must be a single finite number.", name)
  as.double(v)
}

# A whole number from 1 to the largest integer: sweep limits, the degree.
check_count <- function(v, name) {
  if (is.logical(v) || !is_number(v) || v != round(v) || v < 1 || v > .Machine$integer.max)
    fail("%s must be a single positive whole number.", name)
  as.integer(v)
}

check_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1L || is.na(v)) fail("%s must be TRUE or FALSE.", name)
  v
}

# One of the choices, by its full name; the first choice when left at the
# default (the whole vector of choices).
check_choice <- function(v, choices, name, aliases = NULL) {
  if (identical(v, choices)) return(choices[[1L]])
  if (is.character(v) && length(v) == 1L && !is.na(v)) {
    if (v %in% choices) return(v)
    if (v %in% names(aliases)) return(aliases[[v]])
  }
  fail("%s must be one of %s.", name, paste0("\"", c(choices, names(aliases)), "\"",
                                            collapse = ", "))
}

kernel_aliases <- c(radial = "rbf", polynomial = "poly")

check_kernel <- function(kernel, choices) {
  check_choice(kernel, choices, "kernel", kernel_aliases)
}

# gamma, degree and coef0 as the routines take them; only those the kernel
# uses are checked, the others are kept as given.
check_kernel_params <- function(kernel, gamma, degree, coef0) {
  if (kernel == "linear") {
    # unused: kept when they are numbers, so that the routines can take them
    keep <- function(v, na) if (is_number(v) && !is.logical(v)) v else na
    return(list(gamma = as.double(keep(gamma, NA_real_)),
                degree = as.integer(keep(degree, NA_integer_)),
                coef0 = as.double(keep(coef0, NA_real_))))
  }
  gamma <- check_positive(gamma, "gamma")
  if (kernel == "poly") {
    degree <- check_count(degree, "degree")
    coef0 <- check_finite(coef0, "coef0")
  }
  list(gamma = gamma, degree = degree, coef0 = coef0)
}

check_na_action <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1L && !is.na(na.action))
    na.action <- tryCatch(get(na.action, mode = "function", envir = parent.frame(2L)),
                          error = function(e) NULL)
  if (!is.function(na.action)) fail("na.action must be a function, such as na.omit.")
  na.action
}

# Arguments that no method takes: an error, since a misspelt or foreign
# argument (cost = 10, say) would otherwise train a different model.
check_dots <- function(...) {
  n <- ...length()
  if (!n) return(invisible())
  extra <- dot_names(match.call(expand.dots = FALSE)$...)
  fail("unused argument%s: %s.", if (n > 1L) "s" else "", paste(extra, collapse = ", "))
}

# predict() takes newdata and type only; other arguments (another package's
# probability = TRUE, say) would be silently ignored, so they are errors
# that say what to use.
check_predict_dots <- function(...) {
  n <- ...length()
  if (!n) return(invisible())
  extra <- dot_names(match.call(expand.dots = FALSE)$...)
  fail(paste0("predict() has no argument%s %s; choose the output with type = \"class\", ",
              "\"decision\", \"score\" or \"prob\" (class probabilities are type = \"prob\", ",
              "decision values type = \"decision\")."),
       if (n > 1L) "s" else "", paste(extra, collapse = ", "))
}

# The names of unevaluated dots, "(unnamed)" for those without.
dot_names <- function(dots) {
  extra <- names(dots)
  if (is.null(extra)) extra <- rep("", length(dots))
  extra[!nzchar(extra)] <- "(unnamed)"
  extra
}
