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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make run` builds only what it serves with (the server and its driver
# image, the command interpreter, qbsite, qbfind), showing the build's output only
# when it fails. On a port other than 7070 it serves a copy of the example
# site in $(BUILD)/site whose menus point at that port.
RUN_TARGETS = run_programs
RUN_HOST ?= 127.0.0.1

run:
	@echo "Building quillbank, qbshell, qbsite and qbfind in $(BUILD)/ ..."
	@log=$$(mktemp); \
	if { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } >$$log 2>&1 && \
	   cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS) >>$$log 2>&1; then \
	  rm -f $$log; \
	else \
	  cat $$log; rm -f $$log; exit 1; \
	fi
	@site=examples/site; \
	if [ "$(PORT)" != 7070 ]; then \
	  site=$(BUILD)/site; mkdir -p $$site; \
	  find $$site -mindepth 1 -maxdepth 1 ! -name QBANKLOG.LOG -exec rm -rf {} +; \
	  (cd examples/site && tar cf - --exclude=QBANKLOG.LOG --exclude=RESULTS.PDX .) | \
	    (cd $$site && tar xf -) && \
	  $(BUILD)/bin/qbsite retarget --quiet --host $(RUN_HOST) --port $(PORT) $$site || exit 1; \
	fi; \
	echo "Serving $$site on $(RUN_HOST) port $(PORT)"; \
	cd $$site && QB_DRIVE_C=. MYIP=$${MYIP:-127.0.0.1} exec $(abspath $(BUILD))/bin/quillbank $(PORT)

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
# server searches in a results folder of its own). Ctrl-C stops both.
WEB ?= 127.0.0.1:8070

web: build
	@command -v systemd-socket-activate >/dev/null || \
	  { echo "make web needs systemd-socket-activate (Debian package systemd)"; exit 1; }
	@(cd examples/site && exec systemd-socket-activate --accept -l 127.0.0.1:$(PORT) \
	  -E QB_DRIVE_C=. -E MYIP=$${MYIP:-127.0.0.1} -E NETMASK=255.255.255.0 -E PATH=/usr/bin:/bin \
	  $(abspath $(BUILD))/bin/quillbank) 2>/dev/null </dev/null & server=$$!; \
	trap 'kill $$server 2>/dev/null; wait $$server' EXIT INT TERM; \
	$(BUILD)/bin/qbweb --listen $(WEB) --gopher 127.0.0.1:$(PORT)
