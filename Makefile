# Front door: each target sets up what is missing, then works through the
# CMake presets.
SHELL := /bin/bash
export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)

.PHONY: setup build test demo bench format check-format clean dist install install-dll

setup:
	@sh scripts/setup.sh

build: setup
	cmake --preset linux-x86 >/dev/null
	cmake --build --preset linux-x86
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86
	cmake --preset windows-x86-llvm >/dev/null
	cmake --build --preset windows-x86-llvm

# windows-x86-llvm: the clang DLL's file checks, then the windows-x86 test
# programs run again against that DLL.
# The ABI tests run a second time natively on the shipped DLL, mapped by the
# stand-in's own loader, and that pass again under memcheck.
DLL_IMAGE = $(CURDIR)/build/windows-x86/lumzprls.dll
test: build check-format
	ctest --preset linux-x86
	LUMZPRLS_IMAGE=$(DLL_IMAGE) ctest --preset linux-x86 -LE white-box
	ctest --preset windows-x86
	ctest --preset windows-x86-llvm
	sh scripts/check-reproducible.sh windows-x86 windows-x86-llvm
	cmake --preset linux-x86-asan >/dev/null
	cmake --build --preset linux-x86-asan
	ctest --preset linux-x86-asan
	sh scripts/memcheck.sh build/linux-x86
	sh scripts/memcheck.sh build/linux-x86 $(DLL_IMAGE)

demo: build
	@sh tools/demo.sh build/linux-x86 build/windows-x86

check-format:
	@sh scripts/check-format.sh

format:
	@sh scripts/check-format.sh --fix

clean:
	rm -rf build dist

# The release archive of the mingw DLL, reproducible from the commit
# (docs/install.md says how to compare).
dist: setup
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 --target lumzprls
	python3 scripts/dist.py build/windows-x86/lumzprls.dll dist

# listing-host with the module it loads and its manual page, built natively
# with only what that needs: make install PREFIX=/some/dir, then
# /some/dir/bin/listing-host table.csv from anywhere.
PREFIX ?= build/install
install:
	@sh scripts/setup.sh --program
	cmake --preset linux-x86-install >/dev/null
	cmake --build --preset linux-x86-install
	cmake --install build/linux-x86-install --prefix $(PREFIX)

# The DLL with its notes for a host's operator, and the Windows listing-host
# beside it: make install-dll PREFIX=/some/dir.
install-dll: setup
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 --target lumzprls listing-host
	cmake --install build/windows-x86 --prefix $(PREFIX)

# Benchmarks of the twin against a null host, callgrind counts, memory, stack
# and DLL size (docs/performance.md). The folders can be moved elsewhere.
BENCH_BUILD ?= build/linux-x86
BENCH_DLL_BUILD ?= build/windows-x86
BENCH_LLVM_BUILD ?= build/windows-x86-llvm
bench:
	@sh scripts/setup.sh gnuplot-nox python3
	cmake --preset linux-x86 -B $(BENCH_BUILD) >/dev/null
	cmake --build $(BENCH_BUILD) --target lumzprls lumzprls_bench
	cmake --preset windows-x86 -B $(BENCH_DLL_BUILD) >/dev/null
	cmake --build $(BENCH_DLL_BUILD) --target lumzprls
	cmake --preset windows-x86-llvm -B $(BENCH_LLVM_BUILD) >/dev/null
	cmake --build $(BENCH_LLVM_BUILD) --target lumzprls
	sh scripts/bench.sh $(BENCH_BUILD) $(BENCH_DLL_BUILD)/lumzprls.dll \
	  $(BENCH_LLVM_BUILD)/lumzprls.dll
	@$(MAKE) --no-print-directory bench-peers

# The whole listing-host beside mlr and column on generated tables of 10^4,
# 10^5 and 10^6 rows: medians, ratios, peak memory, the Windows build under
# wine, instructions per row by part, the goals and a plot, all in
# $(BENCH_OUT) (docs/performance.md, "listing-host beside its peers").
# make bench-peers ROUNDS=3 for a shorter run; PEERS_ARGS passes more options
# to scripts/bench-peers.py (--sizes 10000,100000 --no-shapes --no-blocks).
BENCH_OUT ?= build/bench
ROUNDS ?= 5
PEERS_ARGS ?=
.PHONY: bench-peers
bench-peers:
	@sh scripts/setup.sh miller bsdextrautils time gnuplot-nox python3 valgrind
	cmake --preset linux-x86 -B $(BENCH_BUILD) >/dev/null
	cmake --build $(BENCH_BUILD) --target lumzprls listing-host plain-aligner
	cmake --preset windows-x86 -B $(BENCH_DLL_BUILD) >/dev/null
	cmake --build $(BENCH_DLL_BUILD) --target lumzprls listing-host
	python3 scripts/bench-peers.py $(BENCH_BUILD) $(BENCH_DLL_BUILD) $(BENCH_OUT) --rounds $(ROUNDS) \
	  $(PEERS_ARGS)

# Randomized listings checked against the model, in parallel:
# make fuzz SEED=7 COUNT=1000000 [JOBS=4]; make fuzz REPLAY=<listing seed>
# reruns the one listing a failure names and prints its host calls.
SEED ?= 1
COUNT ?= 1000000
JOBS ?= $(shell nproc)
.PHONY: fuzz coverage
# Then random and mutated tables through listing-host's reader and listing,
# and mutated copies of the DLL through the stand-in's PE loader, both under
# ASan and UBSan: make fuzz LISTING_COUNT=100000 PE_COUNT=100000.
LISTING_COUNT ?= 100000
PE_COUNT ?= 100000
fuzz: setup
	cmake --preset linux-x86 >/dev/null
	cmake --build --preset linux-x86 --target lumzprls lumzprls_fuzz
	build/linux-x86/lumzprls_fuzz $(if $(REPLAY),--replay $(REPLAY),--seed $(SEED) --count $(COUNT) --jobs $(JOBS))
	$(if $(REPLAY),,cmake --preset linux-x86-asan >/dev/null)
	$(if $(REPLAY),,cmake --build --preset linux-x86-asan --target lumzprls listing_host_fuzz)
	$(if $(REPLAY),,build/linux-x86-asan/listing_host_fuzz --seed $(SEED) --count $(LISTING_COUNT))
	$(if $(REPLAY),,cmake --preset windows-x86 >/dev/null)
	$(if $(REPLAY),,cmake --build --preset windows-x86 --target lumzprls)
	$(if $(REPLAY),,cmake --build --preset linux-x86-asan --target pe_image_fuzz)
	$(if $(REPLAY),,LUMZPRLS_DLL=$(DLL_IMAGE) build/linux-x86-asan/pe_image_fuzz --seed $(SEED) --count $(PE_COUNT))

# Branch coverage of the module's code over the whole twin suite.
coverage: setup
	cmake --preset linux-x86-coverage >/dev/null
	cmake --build --preset linux-x86-coverage
	sh scripts/coverage.sh build/linux-x86-coverage
