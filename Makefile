# The two commands of the README:
#   make demo    build and run Bravik on the example setup in examples/demo
#   make check   install what is missing, build, run every test (normal and sanitized)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
BUILD_SAN ?= build-san
CMAKE ?= cmake

.PHONY: all deps build build-san test test-san check demo bench fuzz clean package

all: build

deps:
	@scripts/install-deps.sh

build:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

build-san:
	@$(CMAKE) -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DBRAVIK_SANITIZE=ON >/dev/null
	@$(CMAKE) --build $(BUILD_SAN) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --no-tests=error

test-san: build-san
	@cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --no-tests=error -LE interop

check: deps
	@$(MAKE) --no-print-directory test
	@$(MAKE) --no-print-directory test-san
	@echo "make check: all tests passed"

demo: build
	@scripts/demo.sh $(BUILD)/bravik

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
