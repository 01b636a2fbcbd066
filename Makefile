# Front door: each target sets up what is missing, then works through the
# CMake presets.
SHELL := /bin/bash
export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)

.PHONY: setup build test demo format check-format clean

setup:
	@sh scripts/setup.sh

build: setup
	cmake --preset linux-x86 >/dev/null
	cmake --build --preset linux-x86
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86

test: build check-format
	ctest --preset linux-x86
	ctest --preset windows-x86
	sh scripts/check-reproducible.sh build/windows-x86/lumzprls.dll

demo: build
	@sh tools/demo.sh build/linux-x86 build/windows-x86

check-format:
	@sh scripts/check-format.sh

format:
	@sh scripts/check-format.sh --fix

clean:
	rm -rf build
