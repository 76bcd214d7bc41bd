# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make test   installs packages, runs the threaded tests under TSan, then the whole
#               suite under ASan/UBSan (`make test-debug` adds a plain Debug pass)
#   make demo   builds and runs the update service against a local release
JOBS ?= $(shell nproc)
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=Debug
CTEST = ctest --output-on-failure -j$(JOBS) --timeout 600

.PHONY: deps test test-asan test-tsan test-debug bench demo build clean format

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build/debug $(CMAKE_COMMON)
	cmake --build build/debug -j$(JOBS)

test-asan: deps
	cmake -S . -B build/asan $(CMAKE_COMMON) -DVELMORA_SANITIZER=address
	cmake --build build/asan -j$(JOBS)
	cd build/asan && $(CTEST)

test-tsan: deps
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DVELMORA_SANITIZER=thread
	cmake --build build/tsan -j$(JOBS)
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/cmake/tsan.supp" $(CTEST)

# Without sanitizers the allocator reuses freed memory at once, which exposes faults (a freed
# object's address taken for a new one) that the sanitizers' quarantine hides. Kept out of
# `make test` so that a cold run stays within half an hour on a two-core machine.
test-debug: build
	cd build/debug && $(CTEST)

test: test-tsan test-asan

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	cd build/bench && for b in bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

demo: deps
	scripts/demo

clean:
	rm -rf build

format:
	find libs src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i
