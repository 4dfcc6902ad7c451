# Class probabilities of a fit (probability = TRUE).

add_probability <- function(fit, d, trainer, call) {
  fail("probability = TRUE is not available yet.")
}

probabilities <- function(object, rows) {
  fail("type = \"prob\" needs a model fitted with probability = TRUE.")
}
