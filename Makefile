# make run      installs what building needs, builds the program alone, and runs it (127.0.0.1:8080).
# make install  builds the program, its manual page and completions, and installs them stripped.
# make test     installs everything the tests need, builds everything, and runs every test
#               (release, sanitizers, short fuzz).
# make fuzz     fuzzes each target for FUZZ_SECONDS (300) seconds after replaying the kept crashes.

# The full tree: tests, benchmarks, test helpers.
BUILD_DIR ?= build/release
# The program alone (tests and benchmarks off), for run, install and package.
APP_DIR ?= build/app
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 300

# A second build of the same sources costs seconds instead of minutes when ccache is there.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))

.PHONY: all deps deps-build build app app-docs run test unit bench fuzz install package clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-build:
	@bash scripts/install-deps.sh --build-only

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The code of RelWithDebInfo (-O2) without its debug information, which the installed binary
# drops anyway: a fifth less compile time.
app: deps-build
	cmake -S . -B $(APP_DIR) -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DHW_BUILD_TESTS=OFF -DHW_BUILD_BENCH=OFF $(LAUNCHER) \
	  $(CMAKE_FLAGS)
	cmake --build $(APP_DIR) -j$(JOBS) --target hullwatch

# The manual page and completions are made by running the program, so install needs them built.
app-docs: app
	cmake --build $(APP_DIR) -j$(JOBS) --target hullwatch_docs

run: app
	$(APP_DIR)/src/hullwatch $(ARGS)

test: build
	bash scripts/run-tests.sh $(BUILD_DIR)

fuzz: deps
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench: build
	bash scripts/run-bench.sh $(BUILD_DIR)

# Binary (stripped), manual page, completions, systemd unit, and
# /etc/quill-exporter/hullwatch.yaml unless one exists. Honours PREFIX and DESTDIR.
install: app-docs
	DESTDIR=$(DESTDIR) cmake --install $(APP_DIR) --prefix $(PREFIX)

# The Debian package (prefix /usr), written to $(APP_DIR).
package: app-docs
	cmake --build $(APP_DIR) --target package

clean:
	rm -rf build
