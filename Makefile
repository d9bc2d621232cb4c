# make test: sanitizer build of everything, then every test.
# make demo: release build, then the converter over the bundled samples.
# make bench: release build of the benchmarks, then run them.
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
DEMO_DIR ?= build/release
BENCH_DIR ?= build/bench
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

clean:
	rm -rf build
