# The two commands of the README:
#   make demo   installs what is missing, builds, runs examples/quickstart.py
#   make test   installs what is missing, builds, runs the whole test suite
PYTHON ?= python3
RUNS ?= 1000000

.PHONY: demo test install deps bench dev stubs fuzz

deps:
	./scripts/ensure-deps.sh

install: deps
	$(PYTHON) -m pip install -q .

demo: install
	cd examples && $(PYTHON) quickstart.py

test: install
	./scripts/in-test-netns.sh $(PYTHON) -m pytest -q

# Benchmarks time what is built, without installing: the dev tree when there
# is one (make dev), else the installed package. They run in the test
# network namespace (the LAN scan benchmark broadcasts). Every benchmark runs
# whatever the one before it answered; each exits non-zero when it missed a
# goal (or failed), and the last line names those, with make's status non-zero.
BENCHMARKS = \
	tcp_roundtrip \
	dispatch \
	import_time \
	device_keycall \
	bench_lan_scan \
	calibration_parse \
	comdata \
	beam_table \
	fpga_program \
	phase_quantise \
	engine \
	ptngen \
	steering \
	parallel \
	vornet \
	fastbeam_records \
	ris \
	ostra
bench:
	@if [ -d build/dev/pkg ]; then echo "benchmarking build/dev/pkg"; else echo "benchmarking the installed package"; fi
	@uptime
	@PYTHONPATH="$$( [ -d build/dev/pkg ] && echo $(CURDIR)/build/dev/pkg || echo "$$PYTHONPATH" )" ./scripts/in-test-netns.sh \
		sh -c 'missed=""; for b in $(BENCHMARKS); do echo "==== bench/$$b.py"; $(PYTHON) bench/$$b.py || missed="$$missed $$b"; done; \
		if [ -n "$$missed" ]; then echo "make bench: goals NOT met (or the run failed) in:$$missed"; exit 1; fi; \
		echo "make bench: every goal met"'

# A build tree for development, with pip's build requirements installed first:
# PYTHONPATH=$PWD/build/dev/pkg python3 -m pytest
dev:
	./scripts/ensure-deps.sh --dev
	cmake -S . -B build/dev -G Ninja >/dev/null
	ninja -C build/dev

# Accept a change of the public surface: refresh stubs/ from the dev build.
stubs: dev
	./scripts/update-stubs.sh build/dev

# Every parser of outside input under libFuzzer with ASan/UBSan, 10^6
# executions each (RUNS=... to change); see fuzz/Makefile.
fuzz:
	./scripts/ensure-deps.sh --fuzz
	$(MAKE) -C fuzz -j4 build
	$(MAKE) -C fuzz run RUNS=$(RUNS)
