# Entry points: `make` builds, `make demo` runs the main job, `make test` runs every
# test. Each target does its own set-up (packages, configure, build).
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all deps configure build demo test bench package clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

demo: build
	./build/bin/pcmhost encode -o demo.wav

test: build
	ctest --preset $(PRESET)

bench: build
	bench/run.sh

# Debian packages in build-package/packages/: a Release build for the prefix /usr with
# Debian's hardening flags, split by CPack into pcmaudio and pcmaudio-dev.
# CMAKE_ARGS adds configure options (CI: -DPCMAUDIO_WERROR=ON).
package: deps
	@CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	 CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	 LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	 cmake --preset package $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset package -j $(JOBS)
	@cd build-package && cpack >/dev/null && ls -1 "$$PWD"/packages/*.deb

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz build-package
