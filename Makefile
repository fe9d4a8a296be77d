# The two commands of the README:
#   make demo    build the program and run it on the example setup in examples/demo
#   make check   install what is missing, build, run every test (normal and sanitized)
#                and every fuzz target for a few seconds
# and for developers: `make lint` (clang-format, the layers of the folders,
# clang-tidy), `make quick` (the unit tests, in seconds), `make package`, the
# Debian package; `make fuzz` runs every fuzz target
# for FUZZ_TIME seconds (default 60); `make bench` runs the benchmark suite
# (bench/README.md): BENCH_SIZE=quick (default) or large, BENCH_ARGS for more
# options of bench/run.py (--callgrind, --rounds N). `make compilers` builds
# everything once more as a packager does (gcc, Release) and with clang.
# These targets build with warnings as errors (WERROR=OFF to build without).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD_SAN ?= build-san
CMAKE ?= cmake
FUZZ_TIME ?= 60
FUZZ_CHECK_TIME ?= 5
BENCH_SIZE ?= quick
BENCH_ARGS ?=
WERROR ?= ON
BUILD_RELEASE ?= build-release
BUILD_CLANG ?= build-clang
CMAKE_FLAGS = -DBRAVIK_WERROR=$(WERROR)

.PHONY: all configure deps build build-san test test-san check quick lint demo bench fuzz fuzz-check clean package reliability compilers

all: build

deps:
	@scripts/install-deps.sh

build:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

build-san:
	@$(CMAKE) -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DBRAVIK_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE) --build $(BUILD_SAN) -j $(JOBS)

configure:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

test: build
	@scripts/ctest-lines.sh $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error
	@scripts/shared-data-summary.sh $(BUILD)

# The unit tests only (no reliability, interop, bench or package tests).
quick: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bravik bravik_tests
	@scripts/ctest-lines.sh $(BUILD) -j $(JOBS) -L 'unit|shared_data' --output-on-failure --no-tests=error
	@scripts/shared-data-summary.sh $(BUILD)

lint: configure
	@scripts/lint.sh $(BUILD) $(JOBS)

test-san: build-san
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/ctest-lines.sh $(BUILD_SAN) -j $(JOBS) --output-on-failure --no-tests=error -LE interop
	@scripts/shared-data-summary.sh $(BUILD_SAN)

check: deps
	@$(MAKE) --no-print-directory test
	@$(MAKE) --no-print-directory test-san
	@$(MAKE) --no-print-directory fuzz-check
	@echo "make check: all tests passed"

# The program and every test built as a packager builds it (gcc, Release)
# and with clang, warnings as errors: neither compiler's warnings may creep
# in unseen. Only built; `make test` runs the tests.
compilers:
	@$(CMAKE) -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE) --build $(BUILD_RELEASE) -j $(JOBS) >/dev/null
	@$(CMAKE) -S . -B $(BUILD_CLANG) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE) --build $(BUILD_CLANG) -j $(JOBS) >/dev/null
	@echo "compilers: gcc Release and clang build without warnings"

# The long forms of the reliability tests (BRAVIK_RELIABILITY=long: kill
# loops with many kills, several rounds of two copies on one base); their
# figures are in tests/RELIABILITY.md.
reliability: build
	@BRAVIK_RELIABILITY=long scripts/ctest-lines.sh $(BUILD) -j $(JOBS) -L reliability --timeout 1500 --output-on-failure --no-tests=error

# The fuzz targets (fuzz/, built with clang in build-fuzz/).
fuzz:
	@fuzz/run.sh $(FUZZ_TIME)

fuzz-check:
	@fuzz/run.sh $(FUZZ_CHECK_TIME)

# Only the program is built for it.
demo: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bravik >$(BUILD)/demo-build.log || { cat $(BUILD)/demo-build.log; false; }
	@scripts/demo.sh $(BUILD)/bravik

# The benchmark suite: prints one table and writes bench/results/latest.md.
# Generated message bases are kept in $(BUILD)/bench-data for the next run.
bench: deps build
	@python3 bench/run.py --size $(BENCH_SIZE) --bravik $(BUILD)/bravik --cache $(BUILD)/bench-data $(BENCH_ARGS)

# The Debian package of the program, man page, manual and examples, built by
# CPack into $(BUILD)/ (install it with: sudo apt install ./$(BUILD)/bravik_*.deb).
package: build
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD)/bravik_*.deb

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_RELEASE) $(BUILD_CLANG) build-fuzz
