# Entry points for people and CI. `make run ROM=game.nes`, `make test`,
# `make bench`.
BUILD ?= build/release
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)
ROM ?=
ARGS ?=

.PHONY: setup build run test test-release test-asan test-fuzz bench clean

setup:
	scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/launcher/larkspire $(ARGS) $(ROM)

test: setup test-release test-asan test-fuzz

test-release:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ctest --output-on-failure -j $(JOBS)

# The console core's unit tests again under AddressSanitizer and UBSan.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_CORE_ONLY=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The save-state fuzzer for a bounded time (a separate clang build).
test-fuzz:
	JOBS=$(JOBS) scripts/test-fuzz.sh 60

bench: build
	scripts/bench.sh $(BUILD)/launcher/larkspire

clean:
	rm -rf build
