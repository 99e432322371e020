# Newcomer entry points: `make test` installs, builds and runs every test.
BUILD_DIR ?= build
PYTHON    ?= /usr/bin/python3
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build run install-systemd test-peers test test-cpp test-python clean

deps:
	@wanted=$$(grep -vE '^\s*(#|$$)' packages.txt); \
	installed=$$(dpkg-query -W -f='$${binary:Package} $${Package} $${db:Status-Status}\n' $$wanted 2>/dev/null | awk '$$3=="installed"{print $$2}'); \
	missing=$$(for p in $$wanted; do echo "$$installed" | grep -qx "$$p" || echo "$$p"; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

configure: $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The service in the foreground on the demo configuration; a first run copies
# it into build/run, later runs keep whatever the user changed there. The
# service gets absolute paths: it serves its socket under the state root.
RUN_ROOT := $(abspath $(BUILD_DIR)/run)
run: deps
	$(MAKE) build
	@mkdir -p $(RUN_ROOT)/config
	@[ -e $(RUN_ROOT)/config/configuration.json ] || cp service/run/configuration.json $(RUN_ROOT)/config/configuration.json
	@cat service/run/try.txt
	$(BUILD_DIR)/korvane_service --console --state-root $(RUN_ROOT) --form-configs $(abspath $(BUILD_DIR))/form_configs

# The program, the form schemas and the systemd units (DESTDIR honoured).
install-systemd:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DKORVANE_UI_TEST_HOOKS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cmake --install $(BUILD_DIR)
	@if [ -z "$(DESTDIR)" ] && [ -d /run/systemd/system ]; then systemctl daemon-reload; fi

# The npm packages the tests run as peers, installed once from their lockfile
# into $(BUILD_DIR)/npm_peers (again only when the lockfile changes); no test
# installs anything.
test-peers: build
	cmake --build $(BUILD_DIR) --target npm_peers

# The window tests need korvane built with its test hook, configured before the
# build so that a fresh tree is built once.
test-cpp:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DKORVANE_UI_TEST_HOOKS=ON
	$(MAKE) test-peers
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The end-to-end analysis test renders its results with the built report tool.
test-python:
	KORVANE_RENDER_REPORT=$(RENDER_REPORT) $(PYTHON) -m pytest -q korvane_ad/tests

test: deps
	$(MAKE) test-cpp
	$(MAKE) test-python RENDER_REPORT=$(abspath $(BUILD_DIR))/ai_report/render_report

clean:
	rm -rf $(BUILD_DIR)
