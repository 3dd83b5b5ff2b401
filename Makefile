# The README's commands. CMake does the building; this file only names the
# configurations and the order of the steps.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE  := $(BUILD)/release
SANITIZE := $(BUILD)/sanitize
PREFIX   ?= /usr/local

.PHONY: all deps build build-sanitize demo test test-release test-sanitize bench install deb clean

all: build

deps:
	@scripts/deps

$(RELEASE)/CMakeCache.txt:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHARSHIFT_WERROR=ON

$(SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DCHARSHIFT_WERROR=ON -DCHARSHIFT_SANITIZE=ON

build: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS)

build-sanitize: deps $(SANITIZE)/CMakeCache.txt
	cmake --build $(SANITIZE) -j $(JOBS)

# Compatibility forms folded by the default NFKD; a Latin-1 file read as such.
demo: build
	@echo '$$ charshift demo/compatibility.txt'
	@$(RELEASE)/charshift/charshift demo/compatibility.txt
	@echo '$$ charshift -f ISO-8859-1 -x "" demo/latin1.txt'
	@$(RELEASE)/charshift/charshift -f ISO-8859-1 -x "" demo/latin1.txt
	@echo '$$ charshift -f ISO-8859-1 demo/latin1.txt'
	@$(RELEASE)/charshift/charshift -f ISO-8859-1 demo/latin1.txt

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The warnings-as-errors build and the sanitizer build, each with every test.
test: test-release test-sanitize

# Our programs against iconv, Python's NFKD and cat on generated corpora of
# BENCH_MB (default 100) MB each; the corpora are kept in BENCH_CORPUS and reused.
BENCH_CORPUS ?= $(BUILD)/bench-corpus
bench: build
	python3 bench/run.py --build $(RELEASE) --corpus $(BENCH_CORPUS)

# The programs, man pages and bash completion under $(PREFIX) (DESTDIR is honoured).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE) --prefix $(PREFIX)

# A Debian package of the release build: $(RELEASE)/charshift_<version>_<arch>.deb.
deb: build
	cd $(RELEASE) && cpack -G DEB

clean:
	rm -rf $(BUILD)
