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

run: build
	@if [ ! -x $(BUILD)/bin/quillbank ]; then echo "quillbank is not built yet: there is no server to run"; exit 1; fi
	cd examples/site && QB_DRIVE_C=. MYIP=$${MYIP:-127.0.0.1} exec ../../$(BUILD)/bin/quillbank $(PORT)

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

web: build
	@(cd examples/site && QB_DRIVE_C=. MYIP=$${MYIP:-127.0.0.1} \
	  exec ../../$(BUILD)/bin/quillbank $(PORT)) </dev/null & server=$$!; \
	trap 'kill $$server 2>/dev/null; wait $$server' EXIT INT TERM; \
	$(BUILD)/bin/qbweb --listen $(WEB) --gopher 127.0.0.1:$(PORT)
