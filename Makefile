# make test   installs what is missing (the tidymodels and caret packages too), installs the
#             package, runs the tests under R's BLAS and again under OpenBLAS (or the
#             reference BLAS when R's is OpenBLAS)
# make bench  installs the peers it can (e1071, kernlab, quadprog), times every routine against
#             them in one table and draws the scaling study, build/bench-scaling.png; then the
#             cost of the tuning machinery and the gain of two workers, build/bench-tune.md;
#             six classes beside e1071 (bench/multiclass.R); the R layer's memory on a
#             10-million-row fit (bench/copies.R); tune_grid through the parsnip engine beside
#             parsnip's kernlab engine, build/bench-tidymodels.md (bench/tidymodels.R)
# make demo   the main job: installs what is missing, trains every model on MASS's Pima data
#             and on iris, prints accuracy and training time beside e1071, tunes the kernel
#             models, scores class probabilities, draws build/demo-*.png
R ?= R
RSCRIPT ?= Rscript
LIB := build/lib

.PHONY: deps ecosystem-deps openblas cran-future install test bench bench-interrupt bench-weights clean

# quadprog only checks the twin SVM's duals: without it that test is skipped.
deps:
	$(RSCRIPT) tools/deps.R Rcpp RcppArmadillo testthat future future.apply progressr parallelly data.table
	@$(RSCRIPT) tools/deps.R quadprog || echo "note: quadprog could not be installed; its test is skipped"
	@$(RSCRIPT) tools/deps.R mlbench || echo "note: mlbench could not be installed; its BreastCancer test is skipped"

# The parsnip engine's and caret model's tests, and the vignette. Current parsnip and tune
# need newer versions of rlang, vctrs, dplyr, ... than Debian's: deps.R installs those from CRAN.
ECOSYSTEM := parsnip workflows tune rsample yardstick dials caret knitr rmarkdown
ecosystem-deps:
	$(RSCRIPT) tools/deps.R $(ECOSYSTEM)

install: deps
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --clean --library=$(LIB) .

# OpenBLAS unpacked into build/openblas, not installed: the test of the
# probability folds' BLAS threads runs a child R over it (skipped without it).
openblas:
	@find build/openblas -name libblas.so.3 -path '*openblas*' 2>/dev/null | grep -q . || \
	  (mkdir -p build/openblas && cd build/openblas && apt-get download libopenblas0-pthread \
	   >/dev/null 2>&1 && dpkg -x libopenblas0-pthread_*.deb .) || \
	  echo "note: OpenBLAS could not be fetched; the BLAS-thread test is skipped"

# CRAN's current future chain in a private library, build/cranfuture, never in R's
# own: the test of an interrupted search runs under it too (skipped without it).
CRAN_FUTURE := build/cranfuture
cran-future:
	$(RSCRIPT) tools/cran-future.R $(CRAN_FUTURE)

test: install ecosystem-deps openblas cran-future
	KOVRANE_OPENBLAS_DIR="$$(dirname "$$(find $(CURDIR)/build/openblas -name libblas.so.3 -path '*openblas*' 2>/dev/null | head -1)" 2>/dev/null)" \
	KOVRANE_CRAN_FUTURE_LIB="$(CURDIR)/$(CRAN_FUTURE)" \
	  $(RSCRIPT) tools/run-tests.R --both-blas $(LIB)

# A peer that cannot be installed is only a note: its columns are skipped.
bench: install ecosystem-deps
	@for p in e1071 kernlab quadprog; do $(RSCRIPT) tools/deps.R $$p || echo "note: $$p could not be installed; the benchmarks skip it"; done
	R_LIBS=$(LIB) $(RSCRIPT) bench/run-all.R
	R_LIBS=$(LIB) $(RSCRIPT) bench/tune.R
	R_LIBS=$(LIB) $(RSCRIPT) bench/multiclass.R
	R_LIBS=$(LIB) $(RSCRIPT) bench/copies.R
	R_LIBS=$(LIB) $(RSCRIPT) bench/tidymodels.R

# The time from SIGINT to the caught interrupt in every long native phase,
# under the reference BLAS and OpenBLAS (KOVRANE_OPENBLAS_DIR, see bench/interrupt.R).
bench-interrupt: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/interrupt.R

# The cost of case weights: each weighted routine beside its unweighted one at
# n = 10,000 (bench/weights.R).
bench-weights: install
	R_LIBS=$(LIB) $(RSCRIPT) bench/weights.R
	R_LIBS=$(LIB) $(RSCRIPT) bench/weights-accuracy.R

clean:
	rm -rf build src/*.o src/*.so

.PHONY: demo

# MASS holds the data, so it is required; e1071 is only the baseline beside ours.
demo: install
	$(RSCRIPT) tools/deps.R MASS
	@$(RSCRIPT) tools/deps.R e1071 || echo "note: e1071 could not be installed; the demo runs without its rows"
	$(RSCRIPT) tools/demo.R $(LIB) build

# Robustness gates (.ci/run runs every one of them after make test):
# make check     R CMD check of the built tarball; fails on an ERROR or a WARNING
# make asan      the suite against the package built with ASan and UBSan
# make valgrind  the native routines' and trainers' tests and a fuzz run under valgrind memcheck (slow)
# make fuzz      FUZZ_CALLS (50000) seeded calls of odd arguments, in a child R
FUZZ_CALLS ?= 50000
FUZZ_SEED ?= 1

.PHONY: check asan valgrind fuzz

check: deps ecosystem-deps
	bash tools/check.sh

asan: deps
	bash tools/asan.sh

valgrind: deps
	bash tools/valgrind.sh

fuzz: install
	$(RSCRIPT) tools/fuzz.R --calls $(FUZZ_CALLS) --seed $(FUZZ_SEED) --lib $(LIB)
