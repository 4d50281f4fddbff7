# Solvaray Host. `make test` and `make run` work on a fresh Debian 12 machine as root.
SHELL := /bin/bash
JOBS ?= 2
CMAKE_BUILD = cmake --build --preset

.PHONY: all deps install uninstall configure build build-native build-windows installer test test-native test-windows test-browser \
        test-asan arm64-check fuzz bench run run-windows clean mdns-interop deb

all: build

# What the build and the tests need, from Debian's packages.
deps:
	@bash scripts/install.sh

build/native/build.ninja: CMakeLists.txt CMakePresets.json
	cmake --preset native >/dev/null

build/windows/build.ninja: CMakeLists.txt CMakePresets.json cmake/mingw-w64.cmake
	cmake --preset windows >/dev/null

build-native: deps build/native/build.ninja
	$(CMAKE_BUILD) native -j $(JOBS)

build-windows: deps build/windows/build.ninja
	$(CMAKE_BUILD) windows -j $(JOBS)

build: build-native build-windows

# The Windows build makes it too; this names it.
installer: build-windows
	$(CMAKE_BUILD) windows -j $(JOBS) --target installer

test-native: build-native
	ctest --preset native

test-windows: build-windows
	bash scripts/test-windows.sh

test-browser: build
	bash scripts/test-browser.sh

arm64-check: build-windows
	bash scripts/arm64-check.sh

mdns-interop: build-native
	bash scripts/mdns-interop.sh

fuzz: deps
	bash scripts/fuzz.sh

test: build
	@start=$$(date +%s); \
	ctest --preset native && \
	bash scripts/mdns-interop.sh && \
	bash scripts/test-windows.sh && \
	bash scripts/page.sh test && \
	bash scripts/test-browser.sh && \
	bash scripts/layer-check.sh build/windows && \
	bash scripts/arm64-check.sh && \
	bash scripts/fuzz.sh && \
	echo "make test: all suites passed in $$(( $$(date +%s) - start )) s"

test-asan: deps
	cmake --preset native-asan >/dev/null
	$(CMAKE_BUILD) native-asan -j $(JOBS)
	ctest --preset native-asan

bench: build-native
	./build/native/solvaray-bench

run: build-native
	./build/native/solvaray-host

run-windows: build-windows
	bash scripts/run-windows.sh

# The native program, its menu entry and icons under PREFIX (a packager stages them
# through DESTDIR); uninstall removes what the last install placed.
PREFIX ?= /usr/local
install: build-native
	cmake --install build/native --prefix $(PREFIX)

uninstall:
	$(CMAKE_BUILD) native --target uninstall

# The same as a Debian package: build/native/package/solvaray-host_<version>_amd64.deb.
deb: build-native
	cd build/native && cpack -G DEB -B package

clean:
	rm -rf build
