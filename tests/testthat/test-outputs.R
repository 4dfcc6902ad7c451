# Outputs held to the values of the R layer before its rebuild: the classes
# exactly, decision values, scores and probabilities to 1e-6 relative. The
# dual QPs' probabilities rest on fold models solved to tol = 1e-6, whose
# duals now start from the pair's own: where they start moves where they stop
# within that tolerance, so those probabilities are held to 1e-5.

test_that("fits with every parameter given keep their stored outputs", {
  stored <- readRDS(test_path("fixtures", "outputs.rds"))
  d <- output_data()
  expect_setequal(names(stored), names(output_cases))
  for (name in names(output_cases)) {
    types <- output_types(name)
    now <- output_values(output_cases[[name]](d), d$new, stats::setNames(types, types))
    then <- stored[[name]]
    expect_identical(now[c("levels", "fitted", "class")], then[c("levels", "fitted", "class")],
                     label = name)
    for (v in setdiff(names(then), c("levels", "fitted", "class")))
      expect_equal(now[[v]], then[[v]],
                   tolerance = if (v == "prob" && grepl("qp", name)) 1e-5 else 1e-6,
                   label = paste(name, v))
  }
})
