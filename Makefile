# make run   installs what is missing, builds, and runs hullwatch on 127.0.0.1:8080.
# make test  installs what is missing, builds, and runs every test (release, sanitizers, short fuzz).
# make fuzz  fuzzes each target for FUZZ_SECONDS (300) seconds after replaying the kept crashes.

BUILD_DIR ?= build/release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 300

.PHONY: all deps build run test unit bench fuzz install package clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	$(BUILD_DIR)/src/hullwatch $(ARGS)

test: build
	bash scripts/run-tests.sh $(BUILD_DIR)

fuzz: deps
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench: build
	bash scripts/run-bench.sh $(BUILD_DIR)

# Binary, manual page, completions, systemd unit, and /etc/quill-exporter/hullwatch.yaml unless
# one exists. Honours PREFIX and DESTDIR.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package (prefix /usr), written to $(BUILD_DIR).
package: build
	cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf build
