# Front door: every target that needs packages installs what is missing first.
PREFIX ?= /usr/local
# Where the build folders go; the other release's root keeps its own.
BUILDS ?= .
CMAKE_FLAGS = -G Ninja -Wno-dev

.PHONY: deps build-deps build test check-asan check-tidy check-tsan check-fuzz \
        check-python check-other-release install demo bench package package-test clean

deps:
	@scripts/install-deps

build-deps:
	@scripts/install-deps build

build: build-deps
	cmake -S . -B $(BUILDS)/build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DNEXIL_TESTS=OFF
	cmake --build $(BUILDS)/build

# Everything, on this machine's release and then on the other current one.
test: deps
	$(MAKE) check-python check-asan check-tidy check-tsan check-fuzz package
	$(MAKE) check-other-release

check-asan:
	cmake -S . -B $(BUILDS)/build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DNEXIL_SANITIZE=ON \
	  -DNEXIL_WERROR=ON
	cmake --build $(BUILDS)/build-asan
	ctest --test-dir $(BUILDS)/build-asan --output-on-failure --no-tests=error --timeout 300

check-tidy: check-asan
	scripts/clang-tidy $(BUILDS)/build-asan

# The Python tests, their helpers and the scripts, by Debian's pyflakes.
check-python:
	pyflakes3 $$(find . -name '*.py' -not -path './build*' -not -path './.git/*' | sort) \
	  scripts/simulated-notebook

check-tsan:
	cmake -S . -B $(BUILDS)/build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DNEXIL_TSAN=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DNEXIL_WERROR=ON
	cmake --build $(BUILDS)/build-tsan --target dispatch_tests platform_linux_tests \
	  protocol_tests notebook_bridge_tests tasklist_bridge_tests capture_watch_tests
	$(BUILDS)/build-tsan/dispatch/dispatch_tests --gtest_brief=1
	$(BUILDS)/build-tsan/platform/platform_linux_tests --gtest_brief=1
	$(BUILDS)/build-tsan/protocol/protocol_tests --gtest_brief=1
	$(BUILDS)/build-tsan/notebook-bridge/notebook_bridge_tests --gtest_brief=1
	$(BUILDS)/build-tsan/tasklist-bridge/tasklist_bridge_tests --gtest_brief=1
	$(BUILDS)/build-tsan/capture-watch/capture_watch_tests --gtest_brief=1

check-fuzz:
	cmake -S . -B $(BUILDS)/build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DNEXIL_TESTS=OFF -DNEXIL_FUZZ=ON -DNEXIL_WERROR=ON
	cmake --build $(BUILDS)/build-fuzz --target fuzzers
	ctest --test-dir $(BUILDS)/build-fuzz --output-on-failure --no-tests=error

# Debian 13 from a Debian 12 machine, or 12 from 13, in a root of its own
# (scripts/debian-root): the sanitizer build, every test, clang-tidy, the package.
check-other-release:
	@other=$$(scripts/debian-root --other) || exit 1; \
	if [ -z "$$other" ]; then \
	  echo "check-other-release: not on Debian 12 or 13; only this machine's release was tested"; \
	else \
	  scripts/debian-root $$other make check-tidy package-test BUILDS=/builds; \
	fi

demo: deps build
	/usr/bin/python3 scripts/demo.py $(BUILDS)/build/bin

package: deps
	$(MAKE) package-test

package-test:
	cmake -S . -B $(BUILDS)/build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DNEXIL_TESTS=OFF
	cmake --build $(BUILDS)/build
	cd $(BUILDS)/build && rm -f nexil-helpers_*.deb && cpack -G DEB
	cd scripts && BUILD=$(abspath $(BUILDS)/build) /usr/bin/python3 -m unittest -v package_test

bench: deps
	cmake -S . -B $(BUILDS)/build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DNEXIL_TESTS=OFF \
	  -DNEXIL_BENCH=ON
	cmake --build $(BUILDS)/build
	/usr/bin/python3 scripts/bench.py $(BUILDS)/build

install: build
	cmake --install $(BUILDS)/build --prefix $(PREFIX)

clean:
	rm -rf $(BUILDS)/build $(BUILDS)/build-asan $(BUILDS)/build-tsan $(BUILDS)/build-fuzz
