# Case weights and class weights. A fit keeps the case weight of every
# training row (`weights`, NULL when there are none or all are 1) and one
# weight per class (`class_weights`, NULL when none). Each binary problem gets
# its sides' weights from side_weights(); the families fold them into their
# routines as the row weights s_i omega_{y_i}: SMO's box of row i is
# C s_i omega_{y_i}; a twin plane's proximal term weighs its own class's rows
# by them and its slack term the other side's rows, so a class's weight
# counts its rows that many times, as integer case weights do.

# Case weights of the rows before na.action: non-negative finite numbers,
# one per row. A missing weight is left for na.action, as a missing value
# of the data is.
check_case_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || length(dim(weights)) > 1L && ncol(weights) != 1L)
    fail("weights must be a numeric vector, one weight per row.")
  weights <- as.double(weights)
  if (!is.null(n) && length(weights) != n)
    fail("weights has %d values; the data have %d rows.", length(weights), n)
  if (any(is.infinite(weights))) fail("weights must be finite.")
  if (any(weights < 0, na.rm = TRUE)) fail("weights must be non-negative.")
  weights
}

# One weight per class: NULL, "inverse" (n / (k n_class), with n_class the
# class's sum of case weights) or a named vector; a class it does not name
# keeps weight 1.
resolve_class_weights <- function(class.weights, y, weights) {
  if (is.null(class.weights)) return(NULL)
  k <- nlevels(y)
  class_weights_of(class.weights, levels(y),
                   if (is.null(weights)) as.double(tabulate(y, k)) else
                     vapply(split(weights, y), sum, 0))
}

# The same from the classes' levels and total case weights (mass).
class_weights_of <- function(class.weights, lev, mass) {
  if (is.null(class.weights)) return(NULL)
  k <- length(lev)
  if (is.character(class.weights) && identical(class.weights, "inverse"))
    return(stats::setNames(sum(mass) / (k * mass), lev))
  if (!is.numeric(class.weights) || !length(class.weights))
    fail("class.weights must be \"inverse\" or a numeric vector named by the classes.")
  nm <- names(class.weights)
  if (is.null(nm) || anyNA(nm) || any(nm == ""))
    fail("class.weights must be named by the classes.")
  unknown <- setdiff(nm, lev)
  if (length(unknown))
    fail("class.weights names classes not in y: %s.", paste(unknown, collapse = ", "))
  if (anyDuplicated(nm)) fail("class.weights names a class twice: %s.", nm[anyDuplicated(nm)])
  if (anyNA(class.weights) || any(!is.finite(class.weights)) || any(class.weights < 0))
    fail("class.weights must be non-negative finite numbers.")
  out <- stats::setNames(rep(1, k), lev)
  out[nm] <- as.double(class.weights)
  out
}

# The weights of a mold's rows checked together: every class keeps some
# weight. Unit case weights are no weights (the same fit, bit for bit).
settle_weights <- function(m, class.weights) {
  s <- m$weights
  omega <- resolve_class_weights(class.weights, m$y, s)
  total <- (if (is.null(s)) rep(1, length(m$y)) else s) *
    (if (is.null(omega)) 1 else omega[as.integer(m$y)])
  if (!any(total > 0)) fail("weights are all zero.")
  empty <- vapply(split(total, m$y), function(v) !any(v > 0), TRUE)
  if (any(empty))
    fail("weights are zero for every row of class %s.", names(empty)[empty][1L])
  if (!is.null(s) && all(s == 1)) s <- NULL
  list(weights = s, class_weights = omega)
}

# The weights of one binary problem: first-side rows a, second-side rows b
# (row numbers of the fit's training rows). NULL without weights; otherwise
# the case weights of each side (NULL when none) and the class weight of
# each row.
side_weights <- function(fit, y, a, b) {
  s <- fit$weights
  omega <- fit$class_weights
  if (is.null(s) && is.null(omega)) return(NULL)
  o <- function(rows) if (is.null(omega)) rep(1, length(rows)) else unname(omega[as.integer(y[rows])])
  list(sA = if (!is.null(s)) s[a], sB = if (!is.null(s)) s[b], oA = o(a), oB = o(b))
}

# Per-row upper bounds of a twin pair's duals, as multiples of c1 and c2.
twin_bounds <- function(w) {
  if (is.null(w)) return(list(b1 = 1, b2 = 1))
  list(b1 = (if (is.null(w$sB)) 1 else w$sB) * w$oB, b2 = (if (is.null(w$sA)) 1 else w$sA) * w$oA)
}

describe_weights <- function(x) {
  if (is.null(x$weights) && is.null(x$class_weights)) return(NULL)
  c(if (!is.null(x$weights))
      sprintf("  case weights: %g to %g, %d rows of weight 0", min(x$weights), max(x$weights),
              sum(x$weights == 0)),
    if (!is.null(x$class_weights))
      sprintf("  class weights: %s", paste0(names(x$class_weights), " ",
                                            format(x$class_weights, digits = 4),
                                            collapse = ", ")))
}
