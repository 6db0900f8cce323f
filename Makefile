# Front door of the project. Every target installs what is missing first, so
# a fresh machine needs nothing but `make demo` or `make test`.

BUILD_DIR := build/release
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps build demo test format clean

all: build

deps:
	@sh scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

# The demo measures the example budgets; one is over on purpose, so the run
# ends with status 1, which is shown rather than failing make.
demo: build
	@echo "$$ tallyrig validate examples/budgets.yaml"
	@$(BUILD_DIR)/tallyrig validate examples/budgets.yaml
	@echo
	@echo "$$ cd examples && tallyrig check"
	@cd examples && ../$(BUILD_DIR)/tallyrig check; echo "(tallyrig check exited with status $$?)"

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build
