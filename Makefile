# make test: sanitizer build of everything, then every test.
# make demo: release build, then the converter over the bundled samples.
# make bench: release build of the benchmarks, then run them.
# make fuzz: clang build of the fuzz targets; checks that the seeds listed in
#            fuzz/reach/ take their paths and that the coverage aims name
#            functions that are there; then runs each target for
#            FUZZ_SECONDS (all, or those named in FUZZ_TARGETS); fails on any
#            finding.
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
DEMO_DIR ?= build/release
BENCH_DIR ?= build/bench
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: deps test demo bench fuzz clean

deps:
	scripts/install-deps

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DBUSROW_SANITIZE=ON
	cmake --build $(TEST_DIR) -j$(JOBS)
	cd $(TEST_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS) --timeout 600

demo: deps
	cmake -S . -B $(DEMO_DIR) -DCMAKE_BUILD_TYPE=Release -DBUSROW_TESTS=OFF
	cmake --build $(DEMO_DIR) -j$(JOBS) --target busrow
	scripts/demo $(DEMO_DIR)/app/busrow

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBUSROW_TESTS=OFF -DBUSROW_BENCH=ON
	cmake --build $(BENCH_DIR) -j$(JOBS)
	scripts/run-bench $(BENCH_DIR)

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1" -DBUSROW_TESTS=OFF -DBUSROW_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target busrow_fuzzers
	fuzz/check-reach $(FUZZ_DIR)
	fuzz/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
