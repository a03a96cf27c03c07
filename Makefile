# Front door. `make` builds, `make demo` runs the example installer, `make test` runs every test.
.PHONY: all build demo test clean format bench

all: build

build:
	@bash tools/ensure-deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

demo: build
	@mkdir -p build/demo
	@cd build/demo && ../example-installer

test: build
	@ctest --preset default -j $$(nproc)

bench:
	@bench/run

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf build build-release build-sanitize
