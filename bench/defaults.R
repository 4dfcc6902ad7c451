# Speed and accuracy at the defaults on everyday multi-class data, beside
# e1071 at its defaults, side by side in one run: letter recognition and
# Satellite (mlbench; 70 % to train), ten small Gaussian classes, SMO with k
# classes, probability = TRUE with k classes, and wide data (200 x 5000).
# One run of each fit; the BLAS in use is printed first. KOVRANE_BENCH_QUICK=1
# leaves out the two mlbench data sets (minutes each under the reference BLAS).
source(file.path("bench", "common.R"))
cat(blas_name(), "\n\n")
have_e1071 <- have("e1071")

split_data <- function(x, y, frac = 0.7, seed = 1) {
  set.seed(seed)
  i <- sample(nrow(x), round(frac * nrow(x)))
  list(x = x[i, , drop = FALSE], y = y[i], tx = x[-i, , drop = FALSE], ty = y[-i])
}

row <- function(data, model, fit_fun, pred_fun = function(f, x) predict(f, x)) {
  t <- system.time(f <- fit_fun(data$x, data$y))[["elapsed"]]
  tp <- system.time(p <- pred_fun(f, data$tx))[["elapsed"]]
  cat(sprintf("%-28s %-22s fit %7.2f s  predict %6.2f s  accuracy %.3f\n", data$name, model, t,
              tp, mean(as.character(p) == as.character(data$ty))))
}

sets <- list()
if (have("mlbench") && !nzchar(Sys.getenv("KOVRANE_BENCH_QUICK"))) {
  e <- new.env()
  utils::data("LetterRecognition", package = "mlbench", envir = e)
  utils::data("Satellite", package = "mlbench", envir = e)
  L <- e$LetterRecognition
  sets$letter <- c(split_data(as.matrix(L[, -1]), L$lettr), name = "letter (26 classes)")
  S <- e$Satellite
  sets$satellite <- c(split_data(as.matrix(S[, -37]), S$classes), name = "Satellite (6 classes)")
}
set.seed(2)
g <- factor(rep(letters[1:10], each = 140))
gx <- matrix(rnorm(1400 * 5), 1400) + outer(as.integer(g), rep(0.6, 5))
sets$small <- c(split_data(gx, g, frac = 1000 / 1400), name = "10 classes of ~100 rows")

for (d in sets) {
  row(d, "twin ls rbf", function(x, y) twin_svm(x, y, method = "ls", kernel = "rbf"))
  row(d, "twin qp rbf", function(x, y) twin_svm(x, y, method = "qp", kernel = "rbf"))
  set.seed(3)
  row(d, "smo rbf", function(x, y) smo_svm(x, y))
  if (have_e1071) row(d, "e1071 rbf", function(x, y) e1071::svm(x, y))
}

# probability = TRUE beside the plain fit, k classes
d <- sets$small
for (m in c("ls", "qp")) {
  t0 <- system.time(twin_svm(d$x, d$y, method = m, kernel = "rbf"))[["elapsed"]]
  t1 <- system.time(twin_svm(d$x, d$y, method = m, kernel = "rbf", probability = TRUE))[["elapsed"]]
  cat(sprintf("probability = TRUE, twin %s rbf, 10 classes: %.2f s against %.2f s plain (%.1fx)\n",
              m, t1, t0, t1 / t0))
}

# wide data: p = 5000, n = 200
set.seed(4)
wx <- matrix(rnorm(200 * 5000), 200)
wy <- factor(wx[, 1] + wx[, 2] > 0)
wide <- c(split_data(wx, wy, frac = 0.7), name = "wide 200 x 5000")
row(wide, "twin ls linear", function(x, y) twin_svm(x, y, method = "ls"))
row(wide, "twin qp linear", function(x, y) twin_svm(x, y, method = "qp"))
if (have_e1071) row(wide, "e1071 linear", function(x, y) e1071::svm(x, y, kernel = "linear"))
