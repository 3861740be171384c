# The two commands of the README (`make demo`, `make test`), and the checks CI adds.
# Every target installs what it needs first.
JOBS ?= $(shell nproc)
# Seconds each fuzz target gets in `make fuzz` (the ctest runs of fuzz-test give it 10).
FUZZ_SECONDS ?= 300

.PHONY: deps build install test api demo bench asan tsan arm64-deps test-arm64 bench-arm64 fuzz-build fuzz-test fuzz format format-check clean

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# emberhost on the PATH: PREFIX/bin/emberhost (PREFIX=/usr/local; sudo make install, or
# make install PREFIX=~/.local for a user's own).
PREFIX ?= /usr/local
install: build
	cmake --install build/release --prefix $(PREFIX)

test: build
	ctest --preset release -j $(JOBS)

# The script API reference, written from the bindings (a test checks it is current).
api: build
	build/release/app/emberhost api docs

demo: build
	bash demo/run-demo.sh build/release

demo-source: build
	bash demo/run-demo.sh build/release --source

bench: build
	bash bench/run-all.sh build/release

# Tests and the emberhost runs they start may hold a JVM: it handles SEGV itself (its
# null checks rely on it), and its own allocations and threads are not ours to report.
JVM_SANITIZER_ENV = ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/java/jvm.lsan.supp \
	TSAN_OPTIONS=handle_segv=0:suppressions=$(CURDIR)/tests/java/jvm.tsan.supp

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	$(JVM_SANITIZER_ENV) ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	$(JVM_SANITIZER_ENV) ctest --preset tsan -j $(JOBS) -L tsan

# The 64-bit ARM build, the phone's instruction set: cross-compiled with Debian's
# g++-aarch64-linux-gnu against a sysroot unpacked under build/ (the machine's own packages
# are left alone), and the whole suite run under qemu. The downloads are kept in
# build/arm64-sysroot/cache, so only a fresh clone fetches them.
arm64-deps:
	@bash scripts/install-deps --arm64
	@bash scripts/arm64-sysroot build/arm64-sysroot

test-arm64: arm64-deps
	cmake --preset arm64 >/dev/null
	cmake --build --preset arm64 -j $(JOBS)
	ctest --preset arm64 -j $(JOBS)

# The benchmarks of the arm64 build under qemu: figures only, no targets (emulated times
# are not the phone's).
bench-arm64: arm64-deps
	cmake --preset arm64 >/dev/null
	cmake --build --preset arm64 -j $(JOBS)
	EH_EMULATOR="qemu-aarch64 -L $(CURDIR)/build/arm64-sysroot/root" bash bench/run-all.sh build/arm64

# The libFuzzer targets, built with clang (the `fuzz` preset).
fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target briefly, from its seed corpus (as CI runs them).
fuzz-test: fuzz-build
	ctest --preset fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS; what they find stays in build/fuzz/**/*.work.
fuzz: fuzz-build
	EH_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS) --timeout $$(($(FUZZ_SECONDS) + 300))

# The tree's C++ in the repository's .clang-format style (Debian's clang-format).
FORMAT_FILES = git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc'

format: deps
	$(FORMAT_FILES) | xargs -0 clang-format -i

format-check: deps
	$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf build
