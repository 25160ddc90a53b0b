# Front door: `make run` serves the blog, `make test` runs every suite.
SHELL := /bin/bash
PRESET ?= release
FUZZ_SECONDS ?= 600
# Where `make install` puts the server: PREFIX/bin, PREFIX/share/velmora;
# DESTDIR, when set, is prepended to every path (for staging).
PREFIX ?= /usr/local
DESTDIR ?=

# What `make run` runs: the server and the operator's tool, not the suites.
RUN_TARGETS := velmora velmora-admin

.PHONY: all deps configure build run stop install deb test asan-test check-includes bench fuzz soak clean

all: build

deps:
	@scripts/install-deps.sh build

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

run: configure
	@cmake --build --preset $(PRESET) --target $(RUN_TARGETS)
	@scripts/install-deps.sh run
	@VELMORA_BIN=$(CURDIR)/build/$(PRESET)/bin scripts/dev-run.sh

# Ends what `make run` left running: its server, if still up, and the database.
stop:
	@scripts/dev-run.sh stop

# The two binaries, the theme, the migrations and an example settings file.
install: configure
	@cmake --build --preset $(PRESET) --target $(RUN_TARGETS)
	@DESTDIR="$(DESTDIR)" cmake --install build/$(PRESET) --prefix "$(PREFIX)" --component server

# A Debian package in build/$(PRESET)/deb: the files of `make install` under
# /usr, the settings in /etc/velmora, a systemd unit (docs/deploy.md).
deb: configure
	@scripts/install-deps.sh deb
	@cmake --build --preset $(PRESET) --target $(RUN_TARGETS)
	@scripts/make-deb.sh build/$(PRESET)

test: build
	@scripts/install-deps.sh run test
	@scripts/run-tests.sh $(PRESET)
	@scripts/install-deps.sh fuzz
	@fuzz/run.sh 30

asan-test:
	@$(MAKE) --no-print-directory test PRESET=asan

# Fails on an include against the rooms' direction (docs/architecture.md);
# the script checks itself first.
check-includes:
	@scripts/check-includes.sh --self-test
	@scripts/check-includes.sh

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
