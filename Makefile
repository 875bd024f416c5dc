# Thin wrapper: install what is missing, configure, build, then run, test or benchmark.
# `make run` needs only the build packages and builds the program alone; `make test` and
# `make bench` add the test packages and build everything.
BUILD ?= build
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps test-deps program build run test bench clean

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --tests

program: deps
	@$(CONFIGURE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target veldrask

build: test-deps
	@$(CONFIGURE) -DVELDRASK_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: program
	@mkdir -p run
	cd run && ../$(BUILD)/veldrask

test: build
	@scripts/run-tests $(BUILD)

bench: build
	@scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
