# make test   installs what is missing, installs the package, runs the tests
# make bench  runs the benchmarks
R ?= R
RSCRIPT ?= Rscript
LIB := build/lib

.PHONY: deps install test bench clean

deps:
	$(RSCRIPT) tools/deps.R Rcpp RcppArmadillo testthat

install: deps
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --clean --library=$(LIB) .

test: install
	$(RSCRIPT) tools/run-tests.R $(LIB)

bench: install
	for f in bench/*.R; do R_LIBS=$(LIB) $(RSCRIPT) $$f || exit 1; done

clean:
	rm -rf build src/*.o src/*.so
