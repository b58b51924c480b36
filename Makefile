# Thin wrapper over the CMake presets.
#   make sample   build, then show the bundled sample through wp4
#   make check    build and run every test, plain and under the sanitizers
.PHONY: all sample check clean
all:
	cmake --preset release >/dev/null
	cmake --build --preset release

sample: all
	./build/release/cli/wp4 trace examples/sample.wp4

check:
	cmake --workflow --preset release
	cmake --workflow --preset sanitize

clean:
	rm -rf build
