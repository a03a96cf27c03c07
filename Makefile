# Front door. `make` builds, `make demo` runs the example installer, `make test` runs every test.
.PHONY: all build demo test default-test sanitize-test fuzz-test fuzz clean format bench deb install

all: build

build:
	@bash tools/ensure-deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

demo: build
	@mkdir -p build/demo
	@cd build/demo && ../example-installer

# Every test: the normal build's (unit, end-to-end and the house's checks), the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of each
# fuzzer.
test: default-test sanitize-test fuzz-test

# Every test of the default build: unit, end-to-end and the house's checks.
default-test: build
	@ctest --preset default -j $$(nproc)

sanitize-test:
	@bash tools/ensure-deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize
	@ctest --preset sanitize -j $$(nproc)

fuzz-test:
	@bash tools/ensure-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@ctest --preset fuzz -j $$(nproc)

# A longer fuzzing run: FUZZ_SECONDS per target (default 60).
fuzz:
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@for f in build-fuzz/tests/fuzz/fuzz_*; do \
	  echo "== $$f"; mkdir -p build-fuzz/corpus/$$(basename $$f); \
	  $$f -max_total_time=$${FUZZ_SECONDS:-60} build-fuzz/corpus/$$(basename $$f) || exit 1; \
	done

bench:
	@bench/run

# A Debian package of mkinstaller from the release build: build-release/mkinstaller_*.deb.
deb:
	@bash tools/ensure-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@cd build-release && cpack -G DEB >/dev/null && ls -1 $$PWD/mkinstaller_*.deb

# mkinstaller (stripped) and its manual page under PREFIX (default /usr/local).
install:
	@bash tools/ensure-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target mkinstaller
	@cmake --build --preset release --target mkinstaller_documents
	@cmake --install build-release --strip --prefix $${PREFIX:-/usr/local}

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf build build-release build-sanitize build-fuzz
