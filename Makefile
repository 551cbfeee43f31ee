# Two entry points: `make demo` (the main job) and `make test` (every test).
# Both build what is missing first.
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
GEN     := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
FUZZ    ?= build-fuzz

.PHONY: all demo test test-release test-asan test-tsan test-fuzz bench clean

all: $(BUILD)/build.ninja-or-make
	$(CMAKE) --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja-or-make:
	$(CMAKE) -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Release
	@touch $@

demo: all
	bin/lumivane-demo

test: test-release test-asan test-tsan test-fuzz

test-release: all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

test-asan:
	$(CMAKE) -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMIVANE_SANITIZE=address -DLUMIVANE_BENCH=OFF
	$(CMAKE) --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure --timeout 900

# ThreadSanitizer cannot run inside a stock JVM: the stand-in VM suites
# (which hold every concurrency stress test) run under it.
test-tsan:
	$(CMAKE) -S . -B $(TSAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMIVANE_SANITIZE=thread -DLUMIVANE_BENCH=OFF
	$(CMAKE) --build $(TSAN) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN) -j $(JOBS) --output-on-failure -L fakevm

test-fuzz:
	@if [ -f fuzz/CMakeLists.txt ]; then \
	  $(CMAKE) -S . -B $(FUZZ) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	    -DLUMIVANE_FUZZ=ON -DLUMIVANE_BENCH=OFF && \
	  $(CMAKE) --build $(FUZZ) -j $(JOBS) && \
	  for s in fuzz/run_*_fuzz.sh; do $$s $(FUZZ) || exit 1; done; \
	fi

# Benchmarks print ratios against baselines measured in the same run.
bench: all
	@for b in $(BUILD)/bench/bench_*; do if [ -f $$b ] && [ -x $$b ]; then echo "== $$b"; $$b || exit 1; fi; done
	$(CMAKE) --build $(BUILD) --target bench_jvm_threads bench_jvm_process bench_jvm_heap bench_jvm_histogram bench_jvm_client

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ)
