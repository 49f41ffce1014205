# Entry points for people and CI. `make run ROM=game.nes`, `make test`,
# `make bench`.
BUILD ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
FUZZ_SECONDS ?= 12
JOBS ?= $(shell nproc)
ROM ?=
ARGS ?=

.PHONY: setup build run test test-format test-release test-asan test-tsan test-fuzz bench clean

setup:
	scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/launcher/larkspire $(ARGS) $(ROM)

test: setup test-format test-release test-asan test-tsan test-fuzz

# Every C++ file follows .clang-format; a file that drifts fails the run.
test-format:
	scripts/check-format.sh

# ctest, then how many tests were skipped and why (a shard whose tests
# skipped passes as a whole): from the reports the test processes and ctest
# write into the build's test-reports folder, cleared first. The run's exit
# status is ctest's.
# $(call ctest_reporting,BUILD,ENVIRONMENT AND OPTIONS)
define ctest_reporting
	rm -rf $(1)/test-reports && mkdir -p $(1)/test-reports
	cd $(1) && $(2) --output-junit $(abspath $(1))/test-reports/ctest.xml; status=$$?; \
	  python3 $(CURDIR)/scripts/skipped-tests.py test-reports; exit $$status
endef

# The test builds leave the benchmark programs out; `make bench` builds them.
# The test programs run as a few GoogleTest shards each (LARKSPIRE_TEST_SHARDS)
# rather than one process per test: every test still runs once.
# A release test that fails runs once more: the windowed tests wait on a real
# X server, and a loaded two-core machine has failed one of them once in many
# runs (a real fault fails both times).
test-release:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BENCH=OFF -DLARKSPIRE_WERROR=ON \
	  -DLARKSPIRE_TEST_SHARDS=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(call ctest_reporting,$(BUILD),SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ctest --output-on-failure -j $(JOBS) \
	  --repeat until-pass:2)

# The console core's unit tests again under AddressSanitizer and UBSan, all of
# them: besides the code that reads outside input (ROM files, save states,
# cheats, board registers under random writes) the fast paths' comparison
# tests keep running here, since the page pointers and buffers those paths
# index are what ASan watches. The test program runs as a few shards, not one
# process per test (see larkspire_test_program).
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_CORE_ONLY=ON \
	  -DLARKSPIRE_BENCH=OFF -DLARKSPIRE_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(call ctest_reporting,$(ASAN_BUILD),ctest --output-on-failure -j $(JOBS))

# The tests of threaded code (suites named *Threads) again under
# ThreadSanitizer.
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_TSAN=ON -DLARKSPIRE_BENCH=OFF -DLARKSPIRE_WERROR=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan-tests
	$(call ctest_reporting,$(TSAN_BUILD),SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -R 'Threads\.')

# Every fuzzer for a bounded time each (a separate clang build).
test-fuzz:
	JOBS=$(JOBS) scripts/test-fuzz.sh $(FUZZ_SECONDS)

bench: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	scripts/bench.sh $(BUILD)/launcher/larkspire

clean:
	rm -rf build
