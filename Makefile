# make run: install what is missing, build, run the main job on the bundled sample project.
# make test: the same set-up, then every test. make bench: the benchmarks.
# make app: the desktop app (under Xvfb when there is no display). make stress: the tests, repeated
# on 2 loaded cores, listing each test that ever failed.
# make fuzz: each fuzzing harness for FUZZ_TIME seconds (60), in a build folder of its own.
BUILD ?= build
JOBS ?= $(shell nproc)
# One test more than cores: many tests wait on the programs they drive (the stand-in agents and
# simulator, the app's screenshots), and at one a core the cores sat idle for a fifth of the run.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
SWIFT_PATH := $(if $(shell command -v swiftc),,/opt/swift/usr/bin:)
export PATH := $(SWIFT_PATH)$(PATH)

.PHONY: all deps configure build run app test bench stress fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target runnable
	@bash scripts/run.sh $(BUILD)

app: configure
	cmake --build $(BUILD) -j $(JOBS) --target app-runnable
	@bash scripts/app.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

bench: build
	@JOBS=$(JOBS) bash scripts/bench.sh $(BUILD)

# make stress ROUNDS=20 FILTER=<ctest -R pattern>: the tests again and again on 2 loaded cores.
ROUNDS ?= 20
FILTER ?=
stress: build
	@bash scripts/stress.sh $(BUILD) $(ROUNDS) '$(FILTER)'

fuzz: deps
	@JOBS=$(JOBS) bash fuzz/run.sh

clean:
	rm -rf $(BUILD)
