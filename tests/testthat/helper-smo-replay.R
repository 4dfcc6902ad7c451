# An R replay of the SMO trainer, drawing from the same stream, and the
# generator states to compare it by.

# min and max as the trainer takes them: the first argument wins unless the
# second is strictly smaller (larger), so a NaN second argument loses.
min2 <- function(a, b) if (isTRUE(b < a)) b else a
max2 <- function(a, b) if (isTRUE(a < b)) b else a

# Step by step replay, one scalar operation at a time in the trainer's order
# (decision values summed in index order from 0, every term included).
# Returns the fit as the trainer does, plus the number of draws and of steps
# taken. C is the box of every multiplier, or one box per sample (the weighted
# trainer's C * s).
smo_replay <- function(X, y, K, C = 1, tol = 1e-3, max_passes = 5L, max_iter = 200L) {
  n <- nrow(X)
  C <- rep_len(C, n)
  alpha <- numeric(n)
  b <- 0
  passes <- 0L
  sweeps <- 0L
  draws <- 0L
  steps <- 0L
  dv <- function(k) {
    s <- 0
    for (j in seq_len(n)) s <- s + (alpha[j] * y[j]) * K[j, k]
    s + b
  }
  while (passes < max_passes && sweeps < max_iter) {
    changed <- 0L
    for (i in seq_len(n)) {
      Ei <- dv(i) - y[i]
      ri <- y[i] * Ei
      if (!(isTRUE(ri < -tol && alpha[i] < C[i]) || isTRUE(ri > tol && alpha[i] > 0))) next
      j <- i
      if (n > 1) {
        j <- floor(runif(1, 0, n - 1)) + 1
        draws <- draws + 1L
        if (j >= i) j <- j + 1
      }
      Ej <- dv(j) - y[j]
      ai <- alpha[i]
      aj <- alpha[j]
      if (!isTRUE(y[i] == y[j])) {
        L <- max2(0, aj - ai)
        H <- min2(C[j], (aj + C[i]) - ai)
      } else {
        L <- max2(0, (ai + aj) - C[i])
        H <- min2(C[j], ai + aj)
      }
      if (isTRUE(abs(L - H) < 1e-12)) next
      eta <- (2 * K[i, j] - K[i, i]) - K[j, j]
      if (isTRUE(eta >= 0)) next
      new_aj <- max2(L, min2(H, aj - ((Ei - Ej) * y[j]) / eta))
      if (isTRUE(abs(new_aj - aj) < 1e-5)) next
      alpha[j] <- new_aj
      alpha[i] <- (y[i] * y[j]) * (aj - new_aj) + ai
      di <- (alpha[i] - ai) * y[i]
      dj <- (alpha[j] - aj) * y[j]
      b1 <- ((b - Ei) - K[i, i] * di) - dj * K[i, j]
      b2 <- ((b - Ej) - di * K[i, j]) - dj * K[j, j]
      b <- if (isTRUE(0 < alpha[i] && alpha[i] < C[i])) b1
           else if (isTRUE(0 < alpha[j] && alpha[j] < C[j])) b2
           else (b1 + b2) * 0.5
      changed <- changed + 1L
      steps <- steps + 1L
    }
    passes <- if (changed == 0L) passes + 1L else 0L
    sweeps <- sweeps + 1L
  }
  sv <- which(alpha > 1e-7)
  list(fit = list(alpha = matrix(alpha, ncol = 1), b = b,
                  support_indices = matrix(as.double(sv), ncol = 1),
                  support_vectors = X[sv, , drop = FALSE],
                  support_alpha = matrix(alpha[sv], ncol = 1),
                  support_y = matrix(y[sv], ncol = 1),
                  iterations = sweeps),
       draws = draws, steps = steps)
}

# Runs expr under `seed` and returns its value with the generator state after it.
with_seed <- function(seed, expr) {
  set.seed(seed)
  value <- expr
  list(value = value, state = .Random.seed)
}

# State of the generator after `draws` uniform draws from `seed`.
state_after <- function(seed, draws) {
  set.seed(seed)
  runif(draws)
  .Random.seed
}
