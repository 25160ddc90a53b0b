# Front door: `make run` serves the blog, `make test` runs every suite.
SHELL := /bin/bash
PRESET ?= release
FUZZ_SECONDS ?= 600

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
	@scripts/install-deps.sh fuzz
	@fuzz/run.sh 30

asan-test:
	@$(MAKE) --no-print-directory test PRESET=asan

bench: build
	@scripts/install-deps.sh run bench
	@bench/run-all.sh

# Slow clients and database faults against the real binary; SOAK="slow outage
# crash freeze" picks scenarios (freeze: the database stops answering).
soak: build
	@scripts/install-deps.sh run soak
	@scripts/soak/run.sh build/$(PRESET)/bin $(SOAK)

fuzz: deps
	@scripts/install-deps.sh fuzz
	@fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
