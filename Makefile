# Thin wrapper over the CMake presets.
#   make sample   build, then show the bundled sample through wp4 (first
#                 installing what a fresh Debian machine lacks: .ci/deps)
#   make check    build and run every test, plain and under the sanitizers
#   make tsan     build and run every test under ThreadSanitizer
#   make fuzz     build the fuzz targets (clang), replay their corpus, then
#                 fuzz each for FUZZ_SECONDS (60; document and stream a
#                 third of it, fuzz/run.sh) and fail on any finding
# The sanitizer and fuzz builds keep line tables only (-g1): their reports
# name every frame's file and line, at two thirds of the compile time.
#   make bench    build with the bench preset and print the benchmark table
#                 (bench/run.sh; results in BENCHMARKS.md)
#   make picture  the README's picture of the sample, from the current
#                 wp4 html, as headless Chromium renders it (docs/picture.sh)
#   make install  build, then install under PREFIX (/usr/local; DESTDIR too)
#   make readme   the README's options table, written anew from the option
#                 table of cli/commands.cpp (cmake/readme_options.cmake)
PREFIX ?= /usr/local
.PHONY: install all sample check tsan fuzz bench picture readme clean
FUZZ_SECONDS ?= 60
all:
	.ci/deps build
	cmake --preset release >/dev/null
	cmake --build --preset release

sample: all
	./build/release/cli/wp4 text examples/sample.wp4
	@if [ -f build/release/python-skipped.txt ]; then echo; echo "note: $$(cat build/release/python-skipped.txt)"; fi

check:
	.ci/deps test
	cmake --workflow --preset release
	cmake --workflow --preset sanitize

tsan:
	cmake --workflow --preset tsan

fuzz:
	cmake --workflow --preset fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

bench:
	bench/run.sh

picture: all
	docs/picture.sh build/release/cli/wp4

install: all
	cmake --install build/release --prefix $(PREFIX)

readme:
	cmake --preset release >/dev/null
	cmake --build --preset release --target readme_options

clean:
	rm -rf build
