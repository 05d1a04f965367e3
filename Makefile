# Thin wrapper over CMake: `make` builds build/zodedu, `make test` runs the
# test suite, `make clean` removes the build directory.
BUILD := build
# The test suite needs GoogleTest; without it the reader still builds.
TESTS := $(if $(wildcard /usr/include/gtest/gtest.h),ON,OFF)
GENERATOR := $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja,))

.PHONY: all test bench clean

all:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZODEDU_TESTS=$(TESTS)
	cmake --build $(BUILD) --target zodedu

test:
	./test.sh

bench:
	./bench/run.sh

clean:
	rm -rf $(BUILD)
