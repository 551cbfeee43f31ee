# Two entry points: `make demo` (the main job) and `make test` (every test).
# Both check the Debian packages first (tools/install-deps) and build what is
# missing; their build and test output goes to log files under build/.
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
GEN     := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
FUZZ    ?= build-fuzz
export JOBS CMAKE GEN BUILD ASAN TSAN FUZZ

.PHONY: all deps demo demo-build live test test-release test-asan test-tsan test-fuzz bench clean

deps:
	@tools/install-deps

all: deps $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Release

# Only the library, the jars and the client that the demo runs.
demo-build: deps
	@tools/build-demo $(BUILD) $(JOBS)

demo: demo-build
	@bin/lumivane-demo

# The sample's live page in the browser, served until interrupted (Ctrl-C).
live: demo-build
	@bin/lumivane-demo --serve

# Each phase prints one line as it starts; the summary closes the run.
test: deps
	@tools/run-tests release asan tsan fuzz

test-release: deps
	@tools/run-tests release

test-asan: deps
	@tools/run-tests asan

# ThreadSanitizer runs the stand-in VM suites only (see tools/run-tests).
test-tsan: deps
	@tools/run-tests tsan

test-fuzz: deps
	@tools/run-tests fuzz

# Benchmarks print ratios against baselines measured in the same run.
bench: all
	@for b in $(BUILD)/bench/bench_*; do if [ -f $$b ] && [ -x $$b ]; then echo "== $$b"; $$b || exit 1; fi; done
	$(CMAKE) --build $(BUILD) --target bench_jvm_threads bench_jvm_process bench_jvm_heap bench_jvm_histogram bench_jvm_client bench_jvm_locks bench_jvm_live bench_jvm_diagnose
	bench/client/latency.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ)
