# The two commands a new user runs:
#   make demo   installs what is missing, builds, and runs the player
#   make test   installs what is missing, builds, and runs every test
#               (a normal build and an AddressSanitizer+UBSan build)
# Further targets: build, build-asan, fuzz (libFuzzer targets with clang), bench,
#   coverage (line coverage of the fuzz corpora per folder, scripts/coverage),
#   install (PREFIX=/usr/local: the library, its headers, snvplay, and the
#   CMake and pkg-config files that find them).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
CMAKE_GEN  := -G Ninja

.PHONY: demo test deps build build-asan fuzz coverage bench install clean

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSNV_SANITIZE=ON -DSNV_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

DEMO_DIR   ?= $(BUILD)/demo

demo: build
	$(BUILD)/snvplay
	$(BUILD)/snvplay --eval 'put "Parlo says" && 6 * 7'
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)/frames
	$(BUILD)/make_demo_movie $(DEMO_DIR)/demo.dir
	$(BUILD)/snvplay $(DEMO_DIR)/demo.dir --trace --png $(DEMO_DIR)/frames
	@echo "The demo's frames are in $(DEMO_DIR)/frames (frame-0001.png ...)."

test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

fuzz:
	@scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSNV_SANITIZE=ON -DSNV_FUZZ=ON -DSNV_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

coverage:
	JOBS=$(JOBS) scripts/coverage

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@# Every program runs, whatever an earlier one did; output is line-buffered so
	@# that a program that fails keeps what it printed when written to a file.
	@failed=""; \
	for b in $(BUILD)/*_bench; do \
	  echo "== $$b"; \
	  stdbuf -oL $$b || failed="$$failed\n  $$b: exit status $$?"; \
	done; \
	if [ -n "$$failed" ]; then printf "== benchmark programs that failed:%b\n" "$$failed"; exit 1; fi

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
