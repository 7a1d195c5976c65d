# Two commands matter: `make run` and `make test`. Both install what is
# missing, build the front end and the native programs, then run.
BUILD_DIR ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DZELVO_WERROR=ON
endif

.PHONY: all deps web native build test run bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

web: deps
	@scripts/build-web.sh

native: deps
	@cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) --parallel

# The shell embeds web/dist, so the front end is built first.
build: web
	@$(MAKE) --no-print-directory native

test: build
	@scripts/run-tests.sh

run: build
	@scripts/run-app.sh

bench: build
	@scripts/run-bench.sh

# Fuzzes each server fuzz target for FUZZ_SECONDS (default 180) under ASan+UBSan.
fuzz: deps
	@scripts/fuzz.sh run

clean:
	rm -rf $(BUILD_DIR) web/dist
