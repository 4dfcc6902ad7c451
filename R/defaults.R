# The default parameters of every model, for both tasks, in one place: the
# signatures of twin_svm() and smo_svm() read them (c1 = defaults$c1, ...)
# once the data are molded, when the task (classes or a numeric response),
# the kernel and the number of columns p are known.
#
# Classification: chosen by bench/studies/defaults-study.R ("rbf") and
# bench/studies/linear-defaults.R ("linear"); see twin_svm()'s "Defaults".
# Regression: c1 = c2 = 1, epsilon = 0.1 (on the scaled response), gamma =
# 1 / p, C = 1.
model_defaults <- function(family, m, kernel) {
  p <- ncol(m$x)
  if (is.numeric(m$y)) {
    return(if (family == "twin_svm")
      list(c1 = 1, eps = if (kernel == "linear") 1 else 1e-4, gamma = 1 / p, epsilon = 0.1)
    else list(C = 1, gamma = 1 / p, epsilon = 0.1))
  }
  if (family == "twin_svm")
    list(c1 = if (kernel == "rbf") 0.1 else 1, eps = if (kernel == "linear") 1 else 1e-4,
         gamma = (if (kernel == "rbf") 0.25 else 1) / p, epsilon = NULL)
  else list(C = 1, gamma = 1 / p, epsilon = NULL)
}
