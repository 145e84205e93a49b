# The two commands of the README:
#   make demo   installs what is missing, builds, runs examples/quickstart.py
#   make test   installs what is missing, builds, runs the whole test suite
PYTHON ?= python3

.PHONY: demo test install deps bench dev stubs

deps:
	./scripts/ensure-deps.sh

install: deps
	$(PYTHON) -m pip install -q .

demo: install
	cd examples && $(PYTHON) quickstart.py

test: install
	./scripts/in-test-netns.sh $(PYTHON) -m pytest -q

bench: install
	./scripts/in-test-netns.sh sh -c 'for b in bench/*.py; do $(PYTHON) $$b || exit 1; done'

# A build tree for development: PYTHONPATH=build/dev/pkg python3 -m pytest
dev: deps
	cmake -S . -B build/dev -G Ninja >/dev/null
	ninja -C build/dev

# Accept a change of the public surface: refresh stubs/ from the dev build.
stubs: dev
	./scripts/update-stubs.sh build/dev
