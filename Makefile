# Sonabrix: `make run` to play, `make test` to check. Both install what is missing first.
# `make run` builds only what the app needs (the app, the sound set and its archive);
# `make test` builds everything: plug-ins, tools, tests and benchmarks.

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= 2
APP := $(BUILD_DIR)/Sonabrix_artefacts/$(BUILD_TYPE)/Standalone/Sonabrix

.PHONY: all deps configure build app run test bench package clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

app: configure
	cmake --build $(BUILD_DIR) --target Sonabrix_Standalone -j$(JOBS)

run: app
	./scripts/run-app.sh $(APP)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

package: build
	cmake --build $(BUILD_DIR) --target package

bench: build
	./bench/run-benchmarks.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
