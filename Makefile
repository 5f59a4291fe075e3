# User entry points: `make run` starts the server on the bundled example
# configuration, `make test` builds everything and runs the test suite.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j 8 --output-on-failure

run: build
	@if [ -x $(BUILD)/server/dravex ]; then \
	  $(BUILD)/server/dravex config/dummy.cfg; \
	else \
	  echo "the server program is not built yet"; exit 1; \
	fi

clean:
	rm -rf $(BUILD)
