# The two commands: `make demo` runs the demo game, `make test` runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test test-main test-asan test-tsan test-fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash scripts/run-demo.sh $(BUILD)

test: deps
	bash scripts/run-tests.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
