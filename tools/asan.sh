#!/usr/bin/env bash
# The package compiled with AddressSanitizer and UndefinedBehaviorSanitizer into
# a private library; the whole testthat suite and a fuzz run against it with the
# ASan runtime preloaded into R (R itself is not instrumented). Fails on any
# sanitizer report, a failing test or a fuzz fault. Leak detection is off: R does not
# free everything at exit by design; the valgrind run looks at leaks.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(pwd)/build/asan
rm -rf "$dir"
mkdir -p "$dir/lib" "$dir/src/kovrane"
tar -cf - --exclude=./.git --exclude=./build --exclude='*.o' --exclude='*.so' . |
  tar -xf - -C "$dir/src/kovrane"
san="-fsanitize=address,undefined -fno-omit-frame-pointer"
# The SMO trainer's screening bound is widened here, so that this run of the
# suite also takes the exact fallbacks that a tight bound almost never needs;
# likewise the fold solvers take their fallbacks (re-formed systems, the
# features' side) every time.
cat > "$dir/Makevars" <<MK
CPPFLAGS = -DKOVRANE_SMO_SCREEN_WIDEN=0.05 -DKOVRANE_TEST_FALLBACKS=1
CFLAGS = -g -O1 $san
CXXFLAGS = -g -O1 $san
CXX11FLAGS = -g -O1 $san
CXX14FLAGS = -g -O1 $san
CXX17FLAGS = -g -O1 $san
CXX20FLAGS = -g -O1 $san
LDFLAGS = $san
MK
R_MAKEVARS_USER="$dir/Makevars" R CMD INSTALL --no-test-load --library="$dir/lib" \
  "$dir/src/kovrane" >"$dir/install.log" 2>&1 || { tail -40 "$dir/install.log"; exit 1; }
# ldd's output is read whole first: a `grep -q` that stops early kills ldd with
# SIGPIPE, and pipefail then reads a loaded machine's race as "not instrumented"
deps=$(ldd "$dir/lib/kovrane/libs/kovrane.so")
grep -q libasan <<<"$deps" || { echo "asan: not instrumented"; echo "$deps"; exit 1; }

asan_rt=$(gcc -print-file-name=libasan.so)
[ -f "$asan_rt" ] || { echo "asan: no libasan.so from gcc"; exit 1; }
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:print_summary=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0
status=0
(cd "$dir/src/kovrane" && LD_PRELOAD="$asan_rt" Rscript tools/run-tests.R "$dir/lib") \
  >"$dir/tests.log" 2>&1 || status=$?
cat "$dir/tests.log"
# and a fuzz run (FUZZ_CALLS calls, default 20000); its child R is instrumented too
fstatus=0
(cd "$dir/src/kovrane" && LD_PRELOAD="$asan_rt" Rscript tools/fuzz.R --calls "${FUZZ_CALLS:-20000}" \
  --seed 7 --lib "$dir/lib") >"$dir/fuzz.log" 2>&1 || fstatus=$?
grep -v '^  ' "$dir/fuzz.log"
reports=$(cat "$dir/tests.log" "$dir/fuzz.log" | grep -cE 'runtime error:|ERROR: AddressSanitizer' || true)
echo "asan: $reports sanitizer reports; test run exit status $status, fuzz run exit status $fstatus"
[ "$status" -eq 0 ] && [ "$fstatus" -eq 0 ] && [ "$reports" -eq 0 ]
