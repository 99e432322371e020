# Newcomer entry points: `make run` installs, builds and starts the demo; `make test` installs,
# builds and runs every test.
BUILD_DIR ?= build
PYTHON    ?= /usr/bin/python3
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps test-deps configure build run install-systemd test-peers test test-cpp test-python clean

# install-packages LISTS[,APT-OPTIONS]: the Debian packages named in the lists (one a line,
# # comments) that are not installed yet.
define install-packages
	@wanted=$$(cat $(1) | grep -vE '^\s*(#|$$)'); \
	installed=$$(dpkg-query -W -f='$${binary:Package} $${Package} $${db:Status-Status}\n' $$wanted 2>/dev/null | awk '$$3=="installed"{print $$2}'); \
	missing=$$(for p in $$wanted; do echo "$$installed" | grep -qx "$$p" || echo "$$p"; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $(2) $$missing; \
	fi
endef

# What builds and runs Korvane; the tests' peers and tools come on top for `make test`. What
# those packages only recommend (desktop themes, D-Bus session, man pages, GnuPG, ...) builds
# and runs nothing here and is left out: on a minimal Debian 12, 366 packages instead of 537.
deps:
	$(call install-packages,packages.txt,--no-install-recommends)

test-deps:
	$(call install-packages,packages.txt packages-test.txt)

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CONFIGURE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The service in the foreground on the demo configuration, with the demo account service
# (service/run/demo.sh). Only the two programs are built (and the form schemas they read);
# `make test` builds the tests and benchmarks too. A tree that make run configures is built
# without debug info, which takes about 40% of a first build; make test turns it back on.
RUN_TARGETS := korvane_service korvane
run: deps
	$(MAKE) configure CONFIGURE_FLAGS=-DKORVANE_DEBUG_INFO=OFF
	@echo "Building $(RUN_TARGETS) (not the tests: make test builds those)"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	service/run/demo.sh $(BUILD_DIR)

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
# build so that a fresh tree is built once; the tests keep their debug info for backtraces.
# A test without a bound of its own is stopped after 10 minutes rather than holding the
# whole run.
test-cpp:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DKORVANE_UI_TEST_HOOKS=ON -DKORVANE_DEBUG_INFO=ON
	$(MAKE) test-peers
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

# The end-to-end analysis test renders its results with the built report tool.
test-python:
	KORVANE_RENDER_REPORT=$(RENDER_REPORT) $(PYTHON) -m pytest -q korvane_ad/tests

test: test-deps
	$(MAKE) test-cpp
	$(MAKE) test-python RENDER_REPORT=$(abspath $(BUILD_DIR))/ai_report/render_report

clean:
	rm -rf $(BUILD_DIR)
