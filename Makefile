# Entry points: `make` builds, `make demo` runs the main job, `make test` runs every
# test, `make bench` the benchmarks, `make package` builds the Debian packages. Each
# target does its own set-up: it installs the packages its purpose needs
# (scripts/install-deps.sh), configures and builds.
PRESET ?= default
# Build and test jobs: make's own -jN when given (make -j6 runs 6, never more; make
# passes it in MAKEFLAGS while recipes run), else one per core. ninja does not take
# jobs from make's job server, so the number is passed on.
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
# Purposes whose packages a target installs, and configure options it adds
# (CMAKE_ARGS on the command line adds more, e.g. CI's -DPCMAUDIO_WERROR=ON).
DEPS = build
CONFIGURE_ARGS =

.PHONY: all deps configure build demo demo-build test bench package clean

all: build

deps:
	@scripts/install-deps.sh $(DEPS)

configure: deps
	@cmake --preset $(PRESET) $(CONFIGURE_ARGS) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

demo: demo-build
	./build/bin/pcmhost encode -o demo.wav --force

# Only what the demo runs: pcmhost and the module, whatever else the build tree has.
demo-build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target pcmhost PCMAudio

test: DEPS += test
test: CONFIGURE_ARGS += -DPCMAUDIO_BUILD_TESTS=ON -DPCMAUDIO_BUILD_GSTREAMER=ON
test: build
	scripts/run-tests.sh $(PRESET) -j $(JOBS)

bench: DEPS += bench
bench: CONFIGURE_ARGS += -DPCMAUDIO_BUILD_BENCH=ON -DPCMAUDIO_BUILD_GSTREAMER=ON
bench: build
	bench/run.sh
	bench/batch.sh

# Debian packages in build-package/packages/: a Release build for the prefix /usr with
# Debian's hardening flags, split by CPack into pcmaudio, pcmaudio-dev and
# gstreamer1.0-pcmaudio.
package: DEPS += package
package: deps
	@CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	 CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	 LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	 cmake --preset package -DPCMAUDIO_BUILD_GSTREAMER=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build --preset package -j $(JOBS)
	@cd build-package && cpack >/dev/null && ls -1 "$$PWD"/packages/*.deb

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz build-package build-matrix
