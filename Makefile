# The two commands of the project: `make test` and `make run`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PORT ?= 7070

.PHONY: all build test run clean web

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# `make test` first installs what the tests need and the machine lacks
# (.ci/packages, as CI does), then configures again so that CMake finds it.
test:
	@.ci/install-packages
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make run` builds only what it serves with (the server and its driver
# image, the command interpreter, qbsite), showing the build's output only
# when it fails, and needs nothing but a compiler, CMake and make. On a port
# other than 7070 it serves a copy of the example site in $(BUILD)/site-PORT
# whose menus point at that port (tools/serve_example).
RUN_TARGETS = quillbank qbshell qbsite
RUN_HOST ?= 127.0.0.1
export RUN_HOST

# $(call quiet_build,TARGETS)
define quiet_build
	@echo "Building $(1) in $(BUILD)/ ..."
	@log=$$(mktemp); \
	if { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } >$$log 2>&1 && \
	   cmake --build $(BUILD) -j $(JOBS) --target $(1) >>$$log 2>&1; then \
	  rm -f $$log; \
	else \
	  cat $$log; rm -f $$log; exit 1; \
	fi
endef

run:
	$(call quiet_build,$(RUN_TARGETS))
	@exec tools/serve_example $(BUILD) $(PORT)

clean:
	rm -rf $(BUILD)

# Installing: `make install [PREFIX=/usr/local] [DESTDIR=/tmp/stage]`, and
# `make deb`, which builds quillbank_<version>_<arch>.deb in $(BUILD).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: install deb

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: build
	cd $(BUILD) && cpack -G DEB

# The example site as web pages: the server on $(PORT) and qbweb in front
# of it on $(WEB). Ctrl-C stops both.
WEB ?= 127.0.0.1:8070

web:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null && \
	if ! grep -q '^QB_HTTPLIB_FOUND:INTERNAL=1$$' $(BUILD)/CMakeCache.txt; then \
	  echo "qbweb is left out of this build: it needs pkg-config and libcpp-httplib-dev"; \
	  echo "(apt-get install pkg-config libcpp-httplib-dev, then make web again)"; exit 1; \
	fi
	$(call quiet_build,$(RUN_TARGETS) qbweb)
	@exec tools/serve_example $(BUILD) $(PORT) $(WEB)
