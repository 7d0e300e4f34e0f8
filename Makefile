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
# image, the command interpreter, qbsite, and qbfind where SQLite let it be
# built), showing the build's output only when it fails, and needs nothing
# but a compiler, CMake and make. On a port other than 7070 it serves a copy
# of the example site in $(BUILD)/site-PORT whose menus point at that port
# (tools/serve_example).
RUN_TARGETS = run_programs
RUN_HOST ?= 127.0.0.1
export RUN_HOST

# $(call quiet_build,WHAT,TARGETS)
define quiet_build
	@echo "Building $(1) in $(BUILD)/ ..."
	@log=$$(mktemp); \
	if { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } >$$log 2>&1 && \
	   cmake --build $(BUILD) -j $(JOBS) --target $(2) >>$$log 2>&1; then \
	  rm -f $$log; \
	else \
	  cat $$log; rm -f $$log; exit 1; \
	fi
endef

run:
	$(call quiet_build,quillbank qbshell qbsite qbfind,$(RUN_TARGETS))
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

# The example site as web pages: qbweb on $(WEB) in front of a server per
# connection on $(PORT), started by systemd-socket-activate as a socket with
# Accept=yes starts them, so that two browsers are served at once (each
# server searches in a results folder of its own). Ctrl-C stops both. On a
# port other than 7070 the servers serve a retargeted copy, as make run's.
WEB ?= 127.0.0.1:8070

web:
	@out=$$(cmake -S . -B $(BUILD) $(CMAKE_FLAGS) 2>&1) || { echo "$$out"; exit 1; }; \
	if echo "$$out" | grep -q "qbweb is skipped"; then \
	  echo "$$out" | grep "qbweb is skipped" | sed 's/^-- //'; exit 1; \
	fi
	$(call quiet_build,quillbank qbshell qbsite qbfind qbweb,$(RUN_TARGETS) qbweb)
	@exec tools/serve_example $(BUILD) $(PORT) $(WEB)
