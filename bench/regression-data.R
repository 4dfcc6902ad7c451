# Public regression data sets that ship with installed packages (MASS,
# mlbench, datasets, ggplot2, caret, lattice), each as a data frame with a
# numeric response and a formula. study_sets() are the sets the regression
# defaults were chosen on (bench/studies/regression-defaults.R), with
# low_p_sets() for gamma on few columns; check_sets() the sets that study did
# not see (the held-out check and bench/regression.R). fresh_sets() were set
# aside, before any model was scored on them, to judge the defaults revisited
# on the other 26 (bench/studies/regression-revisit.R).
#
#   source("bench/regression-data.R")
#   sets <- study_sets()          # named list of list(data, formula, note)
#   xy <- coded(sets$Boston)      # x: model.matrix without intercept, y numeric
#
# Every loader drops incomplete rows and sets larger than `cap` rows are
# subsampled with a fixed seed (row order kept).

# An object of a package's data; `file` names the data file that holds it
# when that is not its own name (caret's BloodBrain and tecator).
package_data <- function(name, package, file = name) {
  e <- new.env()
  utils::data(list = file, package = package, envir = e)
  e[[name]]
}

# A set: its complete rows (of the formula's variables), at most cap of them.
reg_set <- function(data, formula, note, cap = 1000L) {
  data <- as.data.frame(data)
  vars <- all.vars(formula)
  if (!identical(vars[-1L], ".")) data <- data[, intersect(names(data), vars), drop = FALSE]
  data <- data[stats::complete.cases(data), , drop = FALSE]
  if (nrow(data) > cap) {
    set.seed(7)
    data <- data[sort(sample.int(nrow(data), cap)), , drop = FALSE]
  }
  rownames(data) <- NULL
  list(data = droplevels(data), formula = formula, note = note)
}

# x (model.matrix, no intercept; factors in their contrasts, ordered ones
# polynomial as lm codes them) and y (numeric). Columns constant over the
# whole set are dropped.
coded <- function(set) {
  mf <- stats::model.frame(set$formula, data = set$data)
  x <- stats::model.matrix(stats::terms(mf), mf)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  keep <- apply(x, 2L, function(v) length(unique(v)) > 1L)
  y <- stats::model.response(mf)
  stopifnot(is.numeric(y), all(is.finite(y)), all(is.finite(x)))
  list(x = x[, keep, drop = FALSE], y = as.numeric(y))
}

study_sets <- function(cap = 1000L) {
  d <- list()
  d$Boston <- reg_set(package_data("Boston", "MASS"), medv ~ ., "MASS; median home value", cap)
  oz <- package_data("Ozone", "mlbench")
  oz$V2 <- NULL  # day of the month: 31 levels of a calendar index
  d$Ozone <- reg_set(oz, V4 ~ ., "mlbench; daily maximum ozone, LA 1976", cap)
  d$Servo <- reg_set(package_data("Servo", "mlbench"), Class ~ ., "mlbench; servo rise time",
                     cap)
  cp <- package_data("cpus", "MASS")
  cp$lperf <- log10(cp$perf)
  d$cpus <- reg_set(cp, lperf ~ syct + mmin + mmax + cach + chmin + chmax,
                    "MASS; log10 CPU performance", cap)
  d$airquality <- reg_set(datasets::airquality, Ozone ~ ., "datasets; New York ozone 1973", cap)
  d$quakes <- reg_set(datasets::quakes, mag ~ ., "datasets; Fiji earthquake magnitude", cap)
  mp <- package_data("mpg", "ggplot2")
  d$mpg <- reg_set(mp, hwy ~ displ + year + cyl + trans + drv + fl + class,
                   "ggplot2; highway miles per gallon", cap)
  sac <- package_data("Sacramento", "caret")
  sac$lprice <- log10(sac$price)
  d$Sacramento <- reg_set(sac, lprice ~ beds + baths + sqft + type + latitude + longitude,
                          "caret; log10 house price", cap)
  bb <- data.frame(package_data("bbbDescr", "caret", "BloodBrain"),
                   logBBB = package_data("logBBB", "caret", "BloodBrain"))
  d$BloodBrain <- reg_set(bb, logBBB ~ ., "caret; blood-brain barrier, 134 descriptors", cap)
  d$ChickWeight <- reg_set(as.data.frame(datasets::ChickWeight)[, c("weight", "Time", "Diet")],
                           weight ~ Time + Diet, "datasets; chick weight by age and diet", cap)
  d
}

check_sets <- function(cap = 1000L) {
  d <- list()
  tec <- data.frame(package_data("absorp", "caret", "tecator"),
                    fat = package_data("endpoints", "caret", "tecator")[, 2])
  d$tecator <- reg_set(tec, fat ~ ., "caret; meat fat from 100 absorbances", cap)
  d$cars <- reg_set(package_data("cars", "caret"), Price ~ ., "caret; used car price", cap)
  d$mcycle <- reg_set(package_data("mcycle", "MASS"), accel ~ times,
                      "MASS; head acceleration in a crash", cap)
  d$GAGurine <- reg_set(package_data("GAGurine", "MASS"), GAG ~ Age,
                        "MASS; urine GAG by age", cap)
  bw <- package_data("birthwt", "MASS")
  bw$race <- factor(bw$race)
  d$birthwt <- reg_set(bw, bwt ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
                       "MASS; birth weight", cap)
  d$ethanol <- reg_set(package_data("ethanol", "lattice"), NOx ~ C + E,
                       "lattice; engine NOx by compression and mixture", cap)
  dm <- package_data("diamonds", "ggplot2")
  d$diamonds <- reg_set(dm, price ~ ., "ggplot2; diamond price (1000 of 53,940 rows)", cap)
  d$swiss <- reg_set(datasets::swiss, Fertility ~ ., "datasets; Swiss fertility 1888", cap)
  d$UScrime <- reg_set(package_data("UScrime", "MASS"), y ~ ., "MASS; US crime rates 1960", cap)
  d$trees <- reg_set(datasets::trees, Volume ~ ., "datasets; cherry tree volume", cap)
  d
}

# Sets of one to three columns, for the defaults' gamma: the study's ten sets
# have four columns or more, and gamma is a multiple of 1/p.
low_p_sets <- function(cap = 1000L) {
  d <- list()
  d$faithful <- reg_set(datasets::faithful, eruptions ~ waiting,
                        "datasets; Old Faithful eruption length by waiting time", cap)
  d$wtloss <- reg_set(package_data("wtloss", "MASS"), Weight ~ Days,
                      "MASS; weight loss over days", cap)
  d$whiteside <- reg_set(package_data("whiteside", "MASS"), Gas ~ Insul + Temp,
                         "MASS; gas use by insulation and temperature", cap)
  d$rock <- reg_set(datasets::rock, perm ~ area + peri + shape,
                    "datasets; rock permeability", cap)
  d$hills <- reg_set(package_data("hills", "MASS"), time ~ dist + climb,
                     "MASS; hill race record times", cap)
  d$speed <- reg_set(datasets::cars, dist ~ speed, "datasets; stopping distance by speed", cap)
  d
}

# Thirteen sets no study or check had scored when they were listed here
# (boot, nlme and rpart besides the packages above): they judge the
# defaults that bench/studies/regression-revisit.R chooses on the 26 sets
# above, and chose nothing.
fresh_sets <- function(cap = 1000L) {
  d <- list()
  th <- as.data.frame(datasets::Theoph)
  d$Theoph <- reg_set(th, conc ~ Time + Dose + Wt, "datasets; theophylline in the blood", cap)
  d$Soybean <- reg_set(as.data.frame(package_data("Soybean", "nlme")),
                       weight ~ Time + Variety + Year, "nlme; soybean leaf weight", cap)
  d$topo <- reg_set(package_data("topo", "MASS"), z ~ x + y, "MASS; heights over a plot", cap)
  d$geyser <- reg_set(package_data("geyser", "MASS"), duration ~ waiting,
                      "MASS; Old Faithful 1985, eruption length", cap)
  d$cats <- reg_set(package_data("cats", "MASS"), Hwt ~ Bwt + Sex, "MASS; cat heart weight", cap)
  d$crabs <- reg_set(package_data("crabs", "MASS"), CW ~ FL + RW + CL + BD + sp + sex,
                     "MASS; crab carapace width", cap)
  uc <- package_data("UScereal", "MASS")
  uc$shelf <- factor(uc$shelf)
  d$UScereal <- reg_set(uc, calories ~ protein + fat + sodium + fibre + carbo + sugars +
                          potassium + shelf, "MASS; breakfast cereal calories", cap)
  d$nuclear <- reg_set(package_data("nuclear", "boot"), cost ~ ., "boot; nuclear plant cost", cap)
  mw <- as.data.frame(package_data("midwest", "ggplot2"))
  d$midwest <- reg_set(mw, percollege ~ area + poptotal + popdensity + percwhite + percblack +
                         percasian + perchsd + percbelowpoverty + state + inmetro,
                       "ggplot2; county share of college graduates", cap)
  d$mtcars <- reg_set(datasets::mtcars, mpg ~ ., "datasets; car fuel use", cap)
  d$car.test <- reg_set(package_data("car.test.frame", "rpart"),
                        Mileage ~ Price + Country + Reliability + Type + Weight + Disp. + HP,
                        "rpart; car mileage", cap)
  d$nlschools <- reg_set(package_data("nlschools", "MASS"), lang ~ IQ + SES + GS + COMB,
                         "MASS; Dutch pupils' language scores (1000 of 2287 rows)", cap)
  cx <- data.frame(package_data("cox2Descr", "caret", "cox2"),
                   ic50 = package_data("cox2IC50", "caret", "cox2"))
  d$cox2 <- reg_set(cx, ic50 ~ ., "caret; COX-2 inhibition from 255 descriptors", cap)
  d
}

# The ggplot2 diamonds rows of the speed run: n rows (fixed seed), price on
# the 23 coded columns.
diamonds_rows <- function(n = 20000L) {
  dm <- as.data.frame(package_data("diamonds", "ggplot2"))
  set.seed(11)
  dm <- dm[sort(sample.int(nrow(dm), n)), , drop = FALSE]
  coded(list(data = dm, formula = price ~ .))
}

# One line per set: rows, coded columns, source.
describe_sets <- function(sets) {
  do.call(rbind, lapply(names(sets), function(s) {
    xy <- coded(sets[[s]])
    data.frame(set = s, n = nrow(xy$x), p = ncol(xy$x), source = sets[[s]]$note)
  }))
}
