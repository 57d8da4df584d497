# Top-level commands: `make test` and `make demo` set up a fresh Debian machine and build from nothing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= $(ASAN_BUILD)
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 30
# The short fuzz run of `make test`.
TEST_FUZZ_SECONDS ?= 5

DEBIAN_PACKAGES = build-essential cmake pkg-config clang libclang-rt-14-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libncurses-dev libinih-dev libcrypt-dev zlib1g-dev tmux python3 python3-pyte time \
  libarchive-dev liblzma-dev libzstd-dev liblz4-dev libbz2-dev nettle-dev libarchive-tools gcab \
  unzip zip 7zip jlha-utils lhasa arc nomarch arj xxd lrzsz cabextract

.PHONY: deps configure build test test-asan fuzz demo bench load clean

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run as root:"; echo "  apt-get install -y" $$missing; exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ > /dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^harness\.'

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ > /dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) ./fuzz/run-all

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

demo: build
	./demo/run

bench: deps
	./bench/run

# The many-nodes load test: 16 door sessions at once (a short form runs in ctest).
LOAD_NODES ?= 16
load: build
	./tests/load/run --nodes $(LOAD_NODES) --build $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench
