BUILD_DIR ?= build
CMAKE_FLAGS ?=
# The per-user install root; the launcher goes to the user's applications folder.
PREFIX ?= $(HOME)/.local/share/tessarin-desktop

.PHONY: deps build test run install format clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $$(nproc)

run: build
	@exec $(BUILD_DIR)/apps/desktop/tessarin-desktop

install: build
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR)
