# Front door: every target that needs packages installs what is missing first.
PREFIX ?= /usr/local
CMAKE_FLAGS = -G Ninja -Wno-dev

.PHONY: deps build-deps build test install demo bench package clean

deps:
	@scripts/install-deps

build-deps:
	@scripts/install-deps build

build: build-deps
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DNEXIL_TESTS=OFF
	cmake --build build

test: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DNEXIL_SANITIZE=ON -DNEXIL_WERROR=ON
	cmake --build build-asan
	ctest --test-dir build-asan --output-on-failure --timeout 300
	scripts/clang-tidy build-asan
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DNEXIL_TSAN=ON -DNEXIL_WERROR=ON
	cmake --build build-tsan --target dispatch_tests tasklist_bridge_tests
	build-tsan/dispatch/dispatch_tests --gtest_brief=1
	build-tsan/tasklist-bridge/tasklist_bridge_tests --gtest_brief=1
	cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DNEXIL_TESTS=OFF -DNEXIL_FUZZ=ON -DNEXIL_WERROR=ON
	cmake --build build-fuzz --target fuzzers
	ctest --test-dir build-fuzz --output-on-failure
	$(MAKE) package

demo: deps build
	/usr/bin/python3 scripts/demo.py build/bin

package: deps build
	cd build && cpack -G DEB
	cd scripts && BUILD=../build /usr/bin/python3 -m unittest -v package_test

bench: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DNEXIL_TESTS=OFF -DNEXIL_BENCH=ON
	cmake --build build
	/usr/bin/python3 scripts/bench.py build

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-fuzz
