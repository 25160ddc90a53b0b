# Front door: `make run` serves the blog, `make test` runs every suite.
SHELL := /bin/bash
PRESET ?= release

.PHONY: all deps build run test asan-test bench fuzz soak clean

all: build

deps:
	@scripts/install-deps.sh build

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

run: build
	@scripts/install-deps.sh run
	@scripts/dev-run.sh

test: build
	@scripts/install-deps.sh run test
	@scripts/run-tests.sh $(PRESET)

asan-test:
	@$(MAKE) --no-print-directory test PRESET=asan

bench: build
	@scripts/install-deps.sh run bench
	@bench/run-all.sh

clean:
	rm -rf build
