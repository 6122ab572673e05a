# Entry points: `make` builds, `make demo` runs the main job, `make test` runs every
# test. Each target does its own set-up (packages, configure, build).
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all deps configure build demo test bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

demo: build
	./build/bin/pcmhost encode -o demo.wav --force

test: build
	ctest --preset $(PRESET)

bench: build
	bench/run.sh

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz
