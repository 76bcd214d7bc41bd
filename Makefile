# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make test   installs packages, runs the threaded tests under TSan, then the whole
#               suite under ASan/UBSan, then the allocator-figure tests in a plain build
#               (`make test-debug` adds a plain Debug pass of everything)
#   make demo   builds and runs the update service against a local release
JOBS ?= $(shell nproc)
# Ninja starts a test's compiles while the libraries it links still compile, where make ends
# each target before the next one starts, so on a small machine no core waits.
CMAKE_COMMON = -G Ninja -DCMAKE_BUILD_TYPE=Debug
# A build folder made by another generator is made anew: CMake refuses to switch one in place.
FRESH_IF_NOT_NINJA = f=$(1)/CMakeCache.txt; [ ! -f $$f ] || grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $$f || rm -rf $(1)
# $(call CONFIGURE,<folder>,<extra cache settings>): made anew if need be, then configured,
# with the cmake line shown.
CONFIGURE = $(FRESH_IF_NOT_NINJA); set -x; cmake -S . -B $(1) $(CMAKE_COMMON) $(2)
# The ASan/UBSan pass compiles with clang: the same sources in about 0.6 of g++'s CPU time,
# and compiling is most of `make test` on a small machine. The TSan pass stays with g++:
# clang links its TSan runtime's operator new into every program, where it clashes with the
# programs that replace operator new (the key-wipe and host-allocator tests, and the update
# service, which notes the size of a failed allocation), and its shared TSan runtime does not
# start. Both compilers' warnings are seen.
ASAN_COMPILER = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Twice as many tests as cores: on two cores, -j2 kept the CPU 80% busy (rate limits, back-offs
# and held answers leave a test waiting), -j4 98%, and the threaded pass took a tenth less time.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CTEST = ctest --output-on-failure -j$(TEST_JOBS) --timeout 600
# Each pass's build and test times, shown at the end of `make test`.
PASS_TIMES = $(CURDIR)/build/pass-times.txt
TIMED = $(CURDIR)/scripts/timed $(PASS_TIMES)

.PHONY: deps test test-asan test-tsan test-allocator test-debug bench demo build clean format

deps:
	@scripts/install-deps

build: deps
	@$(call CONFIGURE,build/debug)
	cmake --build build/debug -j$(JOBS)

test-asan: deps
	@$(call CONFIGURE,build/asan,$(ASAN_COMPILER) -DVELMORA_SANITIZER=address)
	$(TIMED) "ASan/UBSan build" cmake --build build/asan -j$(JOBS)
	cd build/asan && $(TIMED) "ASan/UBSan tests" $(CTEST)

test-tsan: deps
	@$(call CONFIGURE,build/tsan,-DVELMORA_SANITIZER=thread)
	$(TIMED) "TSan build" cmake --build build/tsan -j$(JOBS)
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/cmake/tsan.supp" $(TIMED) "TSan tests" $(CTEST)

# The tests of the C library allocator's own figures skip under the sanitizers, whose
# allocators take its place: a plain build of their programs alone (the library and five test
# programs, with clang as the ASan/UBSan pass) runs just them.
test-allocator: deps
	@$(call CONFIGURE,build/allocator,$(ASAN_COMPILER))
	$(TIMED) "Allocator build" cmake --build build/allocator -j$(JOBS) --target velmora_allocator_tests
	cd build/allocator && $(TIMED) "Allocator tests" $(CTEST) -L '^allocator$$'

# Without sanitizers the allocator reuses freed memory at once, which exposes faults (a freed
# object's address taken for a new one) that the sanitizers' quarantine hides. Kept out of
# `make test` so that a cold run stays within half an hour on a two-core machine.
test-debug: build
	cd build/debug && $(CTEST)

# The times of the passes that ran are shown whether or not a pass failed.
test:
	@mkdir -p build && rm -f $(PASS_TIMES)
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory test-tsan && $(MAKE) --no-print-directory test-asan && \
	$(MAKE) --no-print-directory test-allocator; rc=$$?; \
	secs=$$(( $$(date +%s) - start )); \
	echo; echo "Time of each pass:"; cat $(PASS_TIMES) 2>/dev/null; \
	printf '%-22s %d:%02d\n' "make test (all)" $$((secs / 60)) $$((secs % 60)); \
	exit $$rc

bench:
	@scripts/install-deps bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	cd build/bench && for b in bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

demo: deps
	scripts/demo

clean:
	rm -rf build

format:
	find libs src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i
