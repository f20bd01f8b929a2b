# The two everyday commands: `make run` starts the server in daemon mode, `make test` runs every
# test. Both install what is missing, then configure and build into build/. `make` alone lists
# the targets.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: help deps build run test clean

help:
	@echo "Targets:"
	@echo "  make run     install what is missing, build zv-desktop, run it in the foreground"
	@echo "               (zv-desktop --daemon; Ctrl+C stops it)"
	@echo "  make test    install what is missing, build everything, run every test"
	@echo "  make build   install what is missing, build everything (programs, tests, benchmarks)"
	@echo "  make deps    install the Debian packages that are missing"
	@echo "  make clean   remove the build folder ($(BUILD))"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS=$(CMAKE_FLAGS)"

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the program it runs and what that needs.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zv-desktop
	$(BUILD)/bin/zv-desktop --daemon

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
