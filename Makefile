# The README's commands. Each installs what a fresh Debian 12 machine lacks before it builds.
SHELL := /bin/bash
.DEFAULT_GOAL := build

JOBS ?= 2
# The local reference service that `make run` and the end-to-end tests talk to.
LOCAL_SERVICE_URL ?= http://localhost:8787

APT_PACKAGES := cmake g++ make pkg-config python3 git ca-certificates \
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev \
  libsecret-1-dev libgtest-dev libgmock-dev webkit2gtk-driver xvfb xauth dbus dbus-x11 libxtst-dev \
  gnome-keyring libsecret-tools libssl-dev g++-mingw-w64-x86-64 wine wine64 \
  fonts-dejavu-core librsvg2-bin libgdk-pixbuf-2.0-dev dpkg-dev file desktop-file-utils appstream \
  lintian x11-utils icoutils clang libclang-rt-14-dev llvm shared-mime-info

SERVICE_PORT ?= 8787
# The end-to-end tests run their own service on a port apart from a developer's `make service`.
E2E_SERVICE_PORT ?= 18787
SERVICE_DEPS := service/node_modules/.package-lock.json

.PHONY: deps build package run service test test-host test-host-asan test-tsan test-windows test-ui \
  test-service test-e2e test-installed fuzz lint format \
  bench clean

deps: .deps/apt node_modules/.package-lock.json $(SERVICE_DEPS)

.deps/apt: Makefile
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@mkdir -p .deps && touch $@

node_modules/.package-lock.json: package-lock.json | .deps/apt
	npm ci --no-audit --no-fund

$(SERVICE_DEPS): service/package-lock.json | .deps/apt
	cd service && npm ci --no-audit --no-fund

# Release build against the production service: build/vantrell-uploader.
build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j$(JOBS) --target vantrell-uploader

# The release program as a Debian package: build/vantrell-uploader_<version>_<arch>.deb. The
# settings are named so a build folder configured otherwise before is put back to release.
package: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTRELL_AUTOMATION=OFF -DVANTRELL_DEV_SERVER=OFF \
	  -DVANTRELL_TESTS=OFF -UVANTRELL_SERVICE_BASE_URL
	cmake --build build -j$(JOBS)
	cd build && cpack -G DEB

# The program built against the local reference service, with the service running beside it
# until the window closes.
run: deps
	cmake -S . -B build-local -DCMAKE_BUILD_TYPE=Release -DVANTRELL_SERVICE_BASE_URL=$(LOCAL_SERVICE_URL)
	cmake --build build-local -j$(JOBS) --target vantrell-uploader
	PORT=$(SERVICE_PORT) node service/src/main.js & service=$$!; \
	trap 'kill $$service' EXIT; \
	until node -e "fetch('http://127.0.0.1:$(SERVICE_PORT)/healthz').then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))"; do \
	  kill -0 $$service 2>/dev/null || exit 1; sleep 0.3; \
	done; \
	./build-local/vantrell-uploader

# The reference service alone, in the foreground (its data in service/.data).
service: deps
	cd service && PORT=$(SERVICE_PORT) npm start

# Every test: the host (CTest, under the sanitizers), the interface (typecheck, lint, Vitest) and
# end to end. The host's plain build serves the end-to-end tests; its tests run under the
# sanitizers only, which check everything the plain run does and more.
test: deps test-host-asan test-windows test-ui test-service test-e2e test-installed

build-test/CMakeCache.txt: CMakeLists.txt
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_TESTS=ON \
	  -DVANTRELL_AUTOMATION=ON -DVANTRELL_SERVICE_BASE_URL=http://localhost:$(E2E_SERVICE_PORT)

test-host: deps build-test/CMakeCache.txt
	cmake --build build-test -j$(JOBS)
	ctest --test-dir build-test --output-on-failure -j$(JOBS)

# The host's tests, built with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the fuzz targets replaying their corpora and every crash file kept. Any report stops the
# test that made it.
SANITIZED = CC=clang CXX=clang++ cmake -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTRELL_TESTS=ON
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

build-asan/CMakeCache.txt: CMakeLists.txt
	$(SANITIZED) -B build-asan -DVANTRELL_SANITIZE=address,undefined -DVANTRELL_FUZZ=ON

test-host-asan: deps build-asan/CMakeCache.txt
	cmake --build build-asan -j$(JOBS) --target host_tests fuzz_targets
	$(ASAN_ENV) ctest --test-dir build-asan --output-on-failure -j$(JOBS)

# The host's tests under ThreadSanitizer.
build-tsan/CMakeCache.txt: CMakeLists.txt
	$(SANITIZED) -B build-tsan -DVANTRELL_SANITIZE=thread

test-tsan: deps build-tsan/CMakeCache.txt
	cmake --build build-tsan -j$(JOBS) --target host_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/host/tests/sanitizers/tsan.supp \
	  ctest --test-dir build-tsan --output-on-failure -j$(JOBS)

# Each fuzz target for FUZZ_SECONDS (new crash inputs land in host/fuzz/crashes, the corpus is
# merged back into host/fuzz/corpus), then a thousand kills of the store's and the cookie jar's
# writers.
FUZZ_SECONDS ?= 300

fuzz: deps build-asan/CMakeCache.txt
	cmake --build build-asan -j$(JOBS) --target host_tests fuzz_targets
	$(ASAN_ENV) host/fuzz/run_fuzzers.sh build-asan $(FUZZ_SECONDS)
	VANTRELL_KILL_ROUNDS=1000 $(ASAN_ENV) build-asan/host/tests/store_tests --gtest_filter='CrashSafety.*'
	VANTRELL_KILL_ROUNDS=1000 $(ASAN_ENV) build-asan/host/tests/bridge_tests --gtest_filter='JarCrashSafety.*'

# The credential vault and the key-value stores on Windows: cross-built with MinGW-w64, their
# tests run under Wine.
build-windows/CMakeCache.txt: windows/core/CMakeLists.txt cmake/mingw-w64.cmake
	cmake -S windows/core -B build-windows -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release

test-windows: deps build-windows/CMakeCache.txt
	cmake --build build-windows -j$(JOBS)
	ctest --test-dir build-windows --output-on-failure

test-ui: deps
	npm run --silent typecheck
	npm run --silent lint
	npm test --silent

test-service: deps
	cd service && npm test

test-e2e: deps build-test/CMakeCache.txt
	cmake --build build-test -j$(JOBS) --target vantrell-uploader xdnd-drop
	VANTRELL_PROGRAM=$(CURDIR)/build-test/vantrell-uploader VANTRELL_E2E_SERVICE_PORT=$(E2E_SERVICE_PORT) \
	  node --test --test-concurrency=1 e2e/

# The release package unpacked into a throwaway root and checked as a clinic computer gets it.
test-installed: package
	packaging/test_installed.sh

lint: deps
	npm run --silent lint
	npm run --silent typecheck

format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	npm run --silent format

# The thumbnails, upload-queue and batch benchmarks run their own reference service, on a port apart
# from the end-to-end tests' so the two can run side by side; the other benchmarks never reach it.
BENCH_SERVICE_PORT ?= 18797

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTRELL_AUTOMATION=ON \
	  -DVANTRELL_SERVICE_BASE_URL=http://localhost:$(BENCH_SERVICE_PORT)
	cmake --build build-bench -j$(JOBS) --target vantrell-uploader
	cmake -S bench/first_paint -B build-bench/first-paint -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench/first-paint -j$(JOBS)
	node bench/upload.mjs build-bench/vantrell-uploader
	node bench/first_paint.mjs build-bench/vantrell-uploader build-bench/first-paint
	VANTRELL_E2E_SERVICE_PORT=$(BENCH_SERVICE_PORT) node bench/thumbnails.mjs build-bench/vantrell-uploader
	VANTRELL_E2E_SERVICE_PORT=$(BENCH_SERVICE_PORT) node bench/upload_queue.mjs build-bench/vantrell-uploader
	VANTRELL_E2E_SERVICE_PORT=$(BENCH_SERVICE_PORT) node bench/batch.mjs build-bench/vantrell-uploader
	VANTRELL_E2E_SERVICE_PORT=$(BENCH_SERVICE_PORT) node bench/day.mjs build-bench/vantrell-uploader

clean:
	rm -rf build build-local build-test build-asan build-tsan build-bench build-windows .deps
