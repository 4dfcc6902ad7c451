# Reads the table of bench/studies/grids.R and chooses, for each model and
# kernel, the order in which the grid takes its values: greedily, each step
# adds one value of each parameter (cost, gamma; for poly degree too) so that
# the mean regret over the four choosing sets (the best accuracy of the wide
# grid less the best of the grid) is least. Prints the orders and the regret
# of the first n values, n = 1..5, on every set (iris and Ionosphere were not
# used to choose).
#
#   Rscript bench/studies/grids-choose.R [grids.csv]
args <- commandArgs(trailingOnly = TRUE)
res <- read.csv(if (length(args)) args[[1]] else "bench/studies/grids.csv")
choose_sets <- c("Sonar", "Glass", "Pima", "crabs")
res$lc <- log2(res$cost)
res$lg <- log2(res$g)

# coef0 of the poly kernel: the best with 0 against the best with 1
poly <- res[res$kernel == "poly", ]
cat("poly, best CV accuracy by coef0:\n")
print(with(poly, tapply(accuracy, list(paste(set, model), coef0), max)), digits = 3)
res <- res[res$kernel != "poly" | res$coef0 == 1, ]

regret <- function(d, lists) {
  keep <- rep(TRUE, nrow(d))
  for (v in names(lists)) keep <- keep & d[[v]] %in% lists[[v]]
  best <- tapply(d$accuracy, d$set, max)
  got <- tapply(ifelse(keep, d$accuracy, -Inf), d$set, max)
  best - got
}

orders <- list()
for (model in c("ls", "qp", "smo")) for (kernel in c("linear", "rbf", "poly")) {
  d <- res[res$model == model & res$kernel == kernel, ]
  params <- c("lc", if (kernel != "linear") "lg", if (kernel == "poly") "degree")
  lists <- setNames(vector("list", length(params)), params)
  table <- NULL
  for (n in 1:5) {
    options <- expand.grid(lapply(params, function(v) {
      left <- setdiff(sort(unique(d[[v]])), lists[[v]])
      if (length(left)) left else NA
    }), KEEP.OUT.ATTRS = FALSE)
    names(options) <- params
    # least mean regret plus a quarter of the mean shortfall of the grid's
    # points (each set's best less the point's accuracy): a grid is a cross
    # product, and a corner of poor models is picked by a metric other than
    # accuracy (ROC) or drawn by random search
    chosen <- d[d$set %in% choose_sets, ]
    top <- tapply(chosen$accuracy, chosen$set, max)
    score <- apply(options, 1, function(o) {
      l <- Map(function(a, b) if (is.na(b)) a else c(a, b), lists, o)
      keep <- Reduce(`&`, Map(function(v, vals) chosen[[v]] %in% vals, names(l), l))
      mean(regret(chosen, l)) +
        0.25 * mean(top[chosen$set[keep]] - chosen$accuracy[keep])
    })
    pick <- options[which.min(score), , drop = FALSE]
    lists <- Map(function(a, b) if (is.na(b)) a else c(a, b), lists, pick)
    table <- rbind(table, c(n = n, round(regret(d, lists), 3)))
  }
  orders[[paste(model, kernel)]] <- lists
  cat(sprintf("\n%s, %s: order of log2 cost %s", model, kernel, paste(lists$lc, collapse = ", ")),
      if (kernel != "linear") sprintf("; log2 gamma * p %s", paste(lists$lg, collapse = ", ")),
      if (kernel == "poly") sprintf("; degree %s", paste(lists$degree, collapse = ", ")),
      "\nregret of the first n values (best of the wide grid less best of the grid):\n")
  print(table)
  cat("best of the wide grid: ", paste(sprintf("%s %.3f", names(tapply(d$accuracy, d$set, max)),
                                              tapply(d$accuracy, d$set, max)), collapse = ", "),
      "\n")
}
