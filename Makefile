# SPDX-License-Identifier: MIT
# The README's commands. CMake does the building; this file only names the
# configurations and the order of the steps.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE  := $(BUILD)/release
SANITIZE := $(BUILD)/sanitize
FUZZ     := $(BUILD)/fuzz
TSAN     := $(BUILD)/tsan
DEB      := $(BUILD)/deb
PREFIX   ?= /usr/local

# The builds that CMake runs are sub-makes: their "Entering directory" lines
# would be half of the output.
MAKEFLAGS += --no-print-directory

# One step at a time, even under `make -j`: two ctest sessions in one build
# folder would share its test records, and the builds run in parallel on
# their own (JOBS).
.NOTPARALLEL:

# What a long step is about to do, on a line of its own.
say = @printf '\n== %s\n' $(1)

# make fuzz: seconds per target, the targets (fuzz/<name>.cpp), and extra
# libFuzzer flags.
FUZZ_SECONDS ?= 60
FUZZ_FLAGS   ?=
FUZZ_TARGETS ?= package_compiler convert_blocks transcode_file option_scan fast_lanes parallel encoding_detection \
                code_page_lanes every_converter iso2022_lanes

.PHONY: all deps build build-sanitize build-fuzz demo test test-release test-sanitize test-threads test-lanes-off test-tsan \
        test-slow test-valgrind test-simd fuzz \
        format-check bench bench-detect install deb lint-deb clean

all: build

deps:
	@scripts/deps

$(RELEASE)/CMakeCache.txt:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHARSHIFT_WERROR=ON

$(SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DCHARSHIFT_WERROR=ON -DCHARSHIFT_SANITIZE=ON

$(TSAN)/CMakeCache.txt:
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHARSHIFT_WERROR=ON -DCHARSHIFT_TSAN=ON

# libFuzzer needs clang; only this configuration uses it.
$(FUZZ)/CMakeCache.txt:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCHARSHIFT_FUZZ=ON -DCHARSHIFT_TESTS=OFF

# The package's build, as Debian builds one: the compiler and linker flags of
# dpkg-buildflags with every hardening feature, warnings not made errors
# (another compiler may warn anew), no tests.
DEB_BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
$(DEB)/CMakeCache.txt:
	cmake -S . -B $(DEB) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHARSHIFT_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_BUILDFLAGS) CPPFLAGS) $$($(DEB_BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_BUILDFLAGS) LDFLAGS)"

build: deps $(RELEASE)/CMakeCache.txt
	$(call say,"building the programs and every test (release, warnings as errors)")
	cmake --build $(RELEASE) -j $(JOBS)

build-sanitize: deps $(SANITIZE)/CMakeCache.txt
	$(call say,"building the programs and every test with AddressSanitizer and UBSan")
	cmake --build $(SANITIZE) -j $(JOBS)

build-fuzz:
	@scripts/deps fuzz
	$(MAKE) $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

# Compatibility forms folded by the default NFKD; a Latin-1 file read as such.
# Only the two programs are built, not the test suites.
demo: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target charshift utf16to8
	@echo '$$ charshift demo/compatibility.txt'
	@$(RELEASE)/charshift/charshift demo/compatibility.txt
	@echo '$$ charshift -f ISO-8859-1 -x "" demo/latin1.txt'
	@$(RELEASE)/charshift/charshift -f ISO-8859-1 -x "" demo/latin1.txt
	@echo '$$ charshift -f ISO-8859-1 demo/latin1.txt'
	@$(RELEASE)/charshift/charshift -f ISO-8859-1 demo/latin1.txt

# Tests labelled slow (inputs past 4 GiB, one paragraph past 2^30 characters,
# which needs about 4.5 GB of memory) run only in test-slow.
test-release: build
	$(call say,"every test of the release build")
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS) -LE slow

test-sanitize: build-sanitize
	$(call say,"every test under AddressSanitizer and UBSan")
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE slow

# The end-to-end suites of charshift's conversions (label `conversion`) run
# again with four workers and small chunks (rounded up to whole blocks; the first chunks
# stay on the calling thread), so that even small inputs
# of small blocks are cut; they must pass unchanged. (On one thread they
# would only repeat test-release: its inputs are below the size at which
# workers start.) The spawn helper passes both variables on to every child
# that does not set its own.
THREADS_CHUNK_SIZE ?= 64
test-threads: build
	$(call say,"the conversion suites again with four workers asked for and $(THREADS_CHUNK_SIZE)-byte chunks")
	cd $(RELEASE) && CHARSHIFT_THREADS=4 CHARSHIFT_CHUNK_SIZE=$(THREADS_CHUNK_SIZE) \
	  ctest --output-on-failure -j $(JOBS) -L conversion -LE slow

# The same suites with every fast lane off (CHARSHIFT_FAST_LANES=0): the
# general conversion must give them the very same bytes, messages and
# statuses, as the lanes must.
test-lanes-off: build
	$(call say,"the conversion suites again with the fast lanes off")
	cd $(RELEASE) && CHARSHIFT_FAST_LANES=0 ctest --output-on-failure -j $(JOBS) -L conversion -LE slow

# The same suites on each SIMD tier below the processor's best
# (CHARSHIFT_SIMD caps the lanes' kernels): every tier must give the very same
# bytes, messages and statuses. The tests of the kernels compare the tiers
# directly; this holds the whole program to it.
SIMD_TIERS ?= avx2 ssse3 portable
test-simd: build
	$(call say,"the conversion suites again on the SIMD tiers $(SIMD_TIERS)")
	cd $(RELEASE) && for tier in $(SIMD_TIERS); do \
	  echo "CHARSHIFT_SIMD=$$tier"; \
	  CHARSHIFT_SIMD=$$tier ctest --output-on-failure -j $(JOBS) -L conversion -LE slow || exit 1; \
	done

# The engine's differential test on worker threads (label `threads`) and the
# end-to-end transcode suite (of label `conversion`, the only one built here:
# ctest skips the others' placeholders), built and run under
# ThreadSanitizer; the programs are built with it too and run on four
# threads with small chunks. Any report fails.
TSAN_TARGETS := charshift_code_page_tables_test charshift_ebcdic_shift_lanes_test charshift_iso2022_tables_test charshift_parallel_test charshift_worker_processes_test charshift_transcode_test
test-tsan: deps $(TSAN)/CMakeCache.txt
	$(call say,"building the thread tests with ThreadSanitizer")
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TARGETS)
	$(call say,"the thread tests under ThreadSanitizer")
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 CHARSHIFT_THREADS=4 \
	  CHARSHIFT_CHUNK_SIZE=$(THREADS_CHUNK_SIZE) ctest --output-on-failure -j $(JOBS) -L 'threads|conversion'

# The end-to-end suites with every run of charshift and utf16to8 under
# valgrind's memcheck; any error or definite leak changes the status and the
# standard error the tests see. ICU's process-wide caches (the transliterator
# registry, converter data), kept until exit when a run ends without
# u_cleanup, are reachable only through interior pointers and show as
# "possibly lost"; they are not counted.
VALGRIND ?= valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite

test-valgrind: build
	@scripts/deps valgrind
	cd $(RELEASE) && TEST_RUN_PREFIX="$(VALGRIND)" ctest --output-on-failure -j $(JOBS) -LE slow

test-slow: build
	cd $(RELEASE) && ctest --output-on-failure -V -L slow

# Every tracked C++ file formatted as .clang-format says.
format-check: deps
	@scripts/format-check

# The format check, then the warnings-as-errors build with every test and its
# conversion suites on threads, the sanitizer build with every test, and the
# thread tests under ThreadSanitizer.
test: format-check test-release test-threads test-lanes-off test-sanitize test-tsan lint-deb

# Every fuzz target for FUZZ_SECONDS each; a crash fails the target.
fuzz: build-fuzz
	FUZZ_FLAGS="$(FUZZ_FLAGS)" scripts/fuzz $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Our programs against iconv, Python's NFKD and cat on generated corpora of
# BENCH_MB (default 100) MB each; the corpora are kept in BENCH_CORPUS and reused.
# Then the start of a run, and a tree of Debian's translated man pages
# (`scripts/deps bench`) in one process against one process per file.
BENCH_CORPUS ?= $(BUILD)/bench-corpus
bench: build
	/usr/bin/python3 bench/run.py --build $(RELEASE) --corpus $(BENCH_CORPUS)
	@scripts/deps bench
	/usr/bin/python3 bench/many_files.py --build $(RELEASE) --corpus $(BENCH_CORPUS)

# How often -f auto tells the encoding right, beside uchardet and Python's
# chardet, on translated text that Debian ships (`scripts/deps detect`
# installs it and the two detectors); a few minutes. Debian's Python, which
# has chardet.
DETECT_CORPUS ?= $(BUILD)/detect-corpus
bench-detect: deps $(RELEASE)/CMakeCache.txt
	@scripts/deps detect
	cmake --build $(RELEASE) -j $(JOBS) --target charshift
	/usr/bin/python3 bench/detect/run.py --charshift $(RELEASE)/charshift/charshift --corpus $(DETECT_CORPUS)

# The programs, stripped, their man pages and completions under $(PREFIX)
# (DESTDIR is honoured). Only what is installed is built, not the tests.
install: deps $(RELEASE)/CMakeCache.txt
	$(call say,"building the programs and their man pages")
	cmake --build $(RELEASE) -j $(JOBS) --target charshift utf16to8 man_pages cluster_man_page
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE) --prefix $(PREFIX) --strip

# The Debian packages: $(DEB)/charshift_<version>-<revision>_<arch>.deb and
# $(DEB)/charshift-cluster_<version>-<revision>_all.deb.
deb: deps $(DEB)/CMakeCache.txt
	$(call say,"building the package's programs with Debian's hardening flags")
	cmake --build $(DEB) -j $(JOBS)
	cd $(DEB) && cpack -G DEB

# The packages checked by lintian: any error or warning fails; info tags are
# shown (packaging/<package>.lintian-overrides holds the tags that do not
# apply, with their reasons).
lint-deb: deb
	@scripts/deps lint
	$(call say,"checking the packages with lintian")
	lintian --fail-on error,warning --display-info $(DEB)/charshift_*.deb $(DEB)/charshift-cluster_*.deb

clean:
	rm -rf $(BUILD)
