# The two commands of the README:
#   make demo    build the program and run it on the example setup in examples/demo
#   make check   install what is missing, build, run every test (normal and sanitized)
#                and every fuzz target for a few seconds
# and for developers: `make lint` (clang-format, the layers of the folders,
# clang-tidy), `make quick` (the unit tests, in seconds), `make package`, the
# Debian package; `make fuzz` runs every fuzz target
# for FUZZ_TIME seconds (default 60); `make bench` runs the benchmark suite
# (bench/README.md): BENCH_SIZE=quick (default) or large, BENCH_ARGS for more
# options of bench/run.py (--callgrind, --rounds N).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD_SAN ?= build-san
CMAKE ?= cmake
FUZZ_TIME ?= 60
FUZZ_CHECK_TIME ?= 5
BENCH_SIZE ?= quick
BENCH_ARGS ?=

.PHONY: all configure deps build build-san test test-san check quick lint demo bench fuzz fuzz-check clean package reliability

all: build

deps:
	@scripts/install-deps.sh

build:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

build-san:
	@$(CMAKE) -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DBRAVIK_SANITIZE=ON >/dev/null
	@$(CMAKE) --build $(BUILD_SAN) -j $(JOBS)

configure:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --no-tests=error
	@scripts/shared-data-summary.sh $(BUILD)

# The unit tests only (no reliability, interop, bench or package tests).
quick: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target bravik bravik_tests
	@cd $(BUILD) && ctest -j $(JOBS) -L 'unit|shared_data' --output-on-failure --no-tests=error
	@scripts/shared-data-summary.sh $(BUILD)

lint: configure
	@scripts/lint.sh $(BUILD) $(JOBS)

test-san: build-san
	@cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --no-tests=error -LE interop
	@scripts/shared-data-summary.sh $(BUILD_SAN)

check: deps
	@$(MAKE) --no-print-directory test
	@$(MAKE) --no-print-directory test-san
	@$(MAKE) --no-print-directory fuzz-check
	@echo "make check: all tests passed"

# The long forms of the reliability tests (BRAVIK_RELIABILITY=long: kill
# loops with many kills, several rounds of two copies on one base); their
# figures are in tests/RELIABILITY.md.
reliability: build
	@cd $(BUILD) && BRAVIK_RELIABILITY=long ctest -j $(JOBS) -L reliability --timeout 1500 --output-on-failure --no-tests=error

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
	rm -rf $(BUILD) $(BUILD_SAN) build-fuzz
