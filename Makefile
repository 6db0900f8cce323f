# Front door of the project. Every target installs what is missing first, so
# a fresh machine needs nothing but `make demo` or `make test`.

BUILD_DIR := build/release
# WERROR=ON makes every warning an error in the builds below (release, both
# sanitizer builds); .ci/run sets it. Off by default, so a newer compiler's
# new warning does not stop a user's build.
WERROR ?= OFF
# The release builds link the tool statically: one file that runs on any Linux.
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYRIG_WARNINGS_AS_ERRORS=$(WERROR) \
	-DTALLYRIG_STATIC=ON

.PHONY: all deps configure build tool demo test install build-aarch64 test-aarch64 dist package \
	test-dist test-package test-sanitize test-tsan test-memcheck fuzz-build fuzz format tidy clean

all: build

deps:
	@sh scripts/install-deps

# Configured on every run, as the sanitizer builds are, so WERROR takes effect
# on a build directory that already exists; an unchanged configuration
# rebuilds nothing.
configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

# The tool alone, without the tests: what the demo runs.
tool: configure
	cmake --build $(BUILD_DIR) --target tallyrig

# The demo measures the example budgets; one is over on purpose, so the run
# ends with status 1, which is shown rather than failing make.
demo: tool
	@echo "$$ tallyrig validate examples/budgets.yaml"
	@$(BUILD_DIR)/tallyrig validate examples/budgets.yaml
	@echo
	@echo "$$ cd examples && tallyrig check"
	@cd examples && ../$(BUILD_DIR)/tallyrig check; echo "(tallyrig check exited with status $$?)"

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure

# `make install` puts the binary, the manual page and the completions under
# PREFIX (DESTDIR, when set, is put in front of every path, for staging).
PREFIX ?= /usr/local

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# The same static tool for aarch64, cross-built with Debian's cross compiler
# and the arm64 libraries of dpkg's multiarch; its tests run under qemu's
# user-mode emulator: the unit tests, and the end-to-end tests of validate,
# list and check against the aarch64 binary (the commands it starts are this
# machine's own).
AARCH64_DIR := build/aarch64
QEMU_AARCH64 := qemu-aarch64-static

build-aarch64: deps
	cmake -S . -B $(AARCH64_DIR) $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
	cmake --build $(AARCH64_DIR)

# qemu's user-mode emulator runs the vfork inside posix_spawn as a fork, so a
# program that cannot be executed shows as a child exiting with status 127
# rather than as posix_spawn's error, and it does not stop what a stopped
# command started; the unit tests that check those two run on x86_64 only
# (the end-to-end ones are marked in tests/e2e/conftest.py).
EMULATOR_GAPS := CheckRunFixture.MeasuresEachBudgetAndSharesConditions:ConditionCommand.ValueIsTrimmedOutput:Runner.AStopSignalStopsTheCommandAndWhatItStarted:Runner.RelativeProgramsRunFromTheFilesDirectory:Runner.StartFailuresAreMessagesNotStatuses:Runner.WorkWhileRunningIsSkippedWhenNothingStarts

test-aarch64: build-aarch64
	$(QEMU_AARCH64) $(AARCH64_DIR)/tests/unit_tests --gtest_filter='-$(EMULATOR_GAPS)'
	TALLYRIG_BIN=$(CURDIR)/$(AARCH64_DIR)/tallyrig TALLYRIG_EMULATOR="$(QEMU_AARCH64)" \
		TALLYRIG_EXAMPLES=$(CURDIR)/examples /usr/bin/python3 -m pytest -q -p no:cacheprovider \
		tests/e2e/test_validate.py tests/e2e/test_reports.py tests/e2e/test_check.py \
		tests/e2e/test_result_files.py

# The release files in build/dist: an archive and a Debian package for each
# architecture, and SHA256SUMS (see scripts/make-dist). test-dist runs the
# archives in an empty root and installs the packages into one, and runs
# lintian on the packages.
DIST_DIR := build/dist

dist: build build-aarch64
	sh scripts/make-dist $(DIST_DIR)

package: dist

test-dist: dist
	TALLYRIG_DIST=$(CURDIR)/$(DIST_DIR) /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/release

# test-package installs the amd64 package on this machine with apt-get, runs
# the installed tool, and removes it again.
test-package: dist
	sh tests/package/installed-deb $(DIST_DIR) examples

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
# a finding aborts the process, so the test that met it fails. One test is
# left out: the bounded-memory one caps the tool's peak RSS at 32 MiB, and the
# sanitizer runtime alone (shadow memory, allocator, quarantine of freed
# blocks) takes more than that; `make test` keeps it on the release build.
ASAN_DIR := build/asan
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	PYTEST_ADDOPTS="-k 'not passes_in_bounded_memory'"

test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTALLYRIG_SANITIZE=address,undefined -DTALLYRIG_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build $(ASAN_DIR)
	cd $(ASAN_DIR) && $(SANITIZE_ENV) ctest --output-on-failure

# ThreadSanitizer over the tests where a second thread runs: the tool itself
# starts none (a command is watched by one poll loop on the main thread), but
# the runner tests send stop signals from a thread of their own while the
# runner's loop waits. The end-to-end suite has no second thread to check, so
# it runs in the other builds only.
TSAN_DIR := build/tsan
TSAN_TESTS := ^(Runner|ConditionCommand)[.]
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTALLYRIG_SANITIZE=thread -DTALLYRIG_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build $(TSAN_DIR)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -R '$(TSAN_TESTS)'

# valgrind's memcheck over the YAML reader: a dynamic build (memcheck cannot
# follow a static binary's malloc) lists every input of the YAML test suite
# and every budgets-file fuzz seed (scripts/memcheck-reads), so that a value
# built from memory never written fails the run, which AddressSanitizer
# cannot see inside an allocated buffer.
MEMCHECK_DIR := build/memcheck

test-memcheck: deps
	cmake -S . -B $(MEMCHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYRIG_STATIC=OFF \
		-DTALLYRIG_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build $(MEMCHECK_DIR) --target tallyrig
	sh scripts/memcheck-reads $(MEMCHECK_DIR)/tallyrig

# libFuzzer targets, built by clang in a project of their own. Each runs for
# FUZZ_SECONDS on a scratch corpus grown from the seeds in tests/fuzz/corpus,
# which are replayed first: an input that once failed stays among them.
FUZZ_DIR := build/fuzz
FUZZ_CXX := clang++-19
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_budgets_file fuzz_result_file fuzz_ignore_glob fuzz_double_text
FUZZ_ENV := ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan-suppressions.txt

fuzz-build: deps
	cmake -S tests/fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	cmake --build $(FUZZ_DIR)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/artifacts/$$t || exit 1; \
		echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
		$(FUZZ_ENV) $(FUZZ_DIR)/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=1024 \
			-max_len=4096 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_DIR)/artifacts/$$t/ \
			$(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t \
			> $(FUZZ_DIR)/$$t.log 2>&1 \
		|| { tail -n 60 $(FUZZ_DIR)/$$t.log; echo "$$t failed; inputs in $(FUZZ_DIR)/artifacts/$$t"; exit 1; }; \
		grep -E '^#[0-9]+[[:space:]]+DONE' $(FUZZ_DIR)/$$t.log; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

# clang-tidy 19 over every source under src/ with the checks in .clang-tidy,
# reading the release build's compile commands (configuring it is enough);
# any finding fails. Those commands are g++'s, so clang is told to pass over
# the warning options it does not know (-Wno-restrict).
TIDY_JOBS ?= $(shell nproc)

tidy: configure
	run-clang-tidy-19 -p $(BUILD_DIR) -quiet -j $(TIDY_JOBS) \
		-extra-arg=-Wno-unknown-warning-option '^$(CURDIR)/src/'

clean:
	rm -rf build
