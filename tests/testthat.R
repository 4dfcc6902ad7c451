library(testthat)
library(kovrane)
test_check("kovrane")
