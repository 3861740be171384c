# The two commands of the README. Both install what they need first.
JOBS ?= $(shell nproc)

.PHONY: deps build test demo bench asan tsan clean

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release -j $(JOBS)

demo: build
	bash demo/run-demo.sh build/release

bench: build
	bash bench/run-all.sh build/release

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L tsan

clean:
	rm -rf build
