# The two commands: `make demo` runs the demo game, `make test` runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test bench-frame test-main test-asan test-tsan test-fuzz clean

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

# The demo's CPU time a frame against vkcube's on the same cores, and its frame times.
bench-frame: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target frame_bench
	$(BUILD)/areas/bench/frame/frame_bench

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
