# Newcomer entry points: `make example` and `make test`. Both install what is
# missing, then build: the Python package comes with everything it needs from
# PyPI; the C++ tests use Debian's Eigen and GoogleTest.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PYTHON ?= python3
# An interpreter named by a path (.venv/bin/python, as the README shows) must
# still be found after the recipes that cd into tests/python or docs.
override PYTHON := $(if $(findstring /,$(PYTHON)),$(abspath $(PYTHON)),$(PYTHON))
export PIP_ROOT_USER_ACTION := ignore
DEBIAN_PACKAGES := libeigen3-dev libgtest-dev g++

.PHONY: example test test-cpp test-consumer test-sanitize test-sanitize-python test-python docs install deps build clean

example: install
	$(PYTHON) examples/quickstart.py

test: test-cpp test-consumer test-sanitize test-sanitize-python test-python docs

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

# The C++ package as a user gets it: the build installed (component dev: the
# library, its headers, the CMake package files) into a prefix under the build
# directory, and the programs of tests/consumer built against that prefix alone
# with find_package(dezovuvavu CONFIG) and run.
CONSUMER_PREFIX := $(abspath $(BUILD_DIR))/consumer-prefix
CONSUMER_DIR := $(BUILD_DIR)/consumer
test-consumer: build
	rm -rf $(CONSUMER_PREFIX) $(CONSUMER_DIR)
	cmake --install $(BUILD_DIR) --prefix $(CONSUMER_PREFIX) --component dev
	cmake -S tests/consumer -B $(CONSUMER_DIR) -DCMAKE_PREFIX_PATH=$(CONSUMER_PREFIX)
	cmake --build $(CONSUMER_DIR) -j $(JOBS)
	ctest --test-dir $(CONSUMER_DIR) --output-on-failure

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# in Debug so that Eigen's assertions are on; -O1 and line tables only (-g1)
# keep the build short. Any report fails the run.
SANITIZE_DIR ?= build-asan
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DDEZOVUVAVU_BUILD_TESTS=ON -DDEZOVUVAVU_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1 $(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target dezovuvavuTests iterateTrace
	ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SANITIZE_DIR) -j $(JOBS) --output-on-failure

# The tests of concurrent calls once more against the Python modules built
# under the same sanitizers: a CMake build of the two modules, installed with
# the package's Python files into $(SANITIZE_PY_DIR)/package, which goes ahead
# of the installed package on PYTHONPATH (the child processes of the tests
# inherit it). The interpreter itself is not instrumented, so the sanitizer
# runtime is preloaded; CPython keeps memory until exit by design, hence no
# leak check.
SANITIZE_PY_DIR ?= build-asan-python
test-sanitize-python: deps install
	cmake -S . -B $(SANITIZE_PY_DIR) -DDEZOVUVAVU_BUILD_PYTHON=ON -DDEZOVUVAVU_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=Debug \
	  -DPython_EXECUTABLE="$$($(PYTHON) -c 'import sys; print(sys.executable)')" \
	  -DCMAKE_CXX_FLAGS="-O1 $(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_PY_DIR) -j $(JOBS) --target pymivo _solvers
	cmake --install $(SANITIZE_PY_DIR) --prefix $(abspath $(SANITIZE_PY_DIR))/package --component python
	$(PYTHON) -m pip install --quiet --disable-pip-version-check -r tests/python/requirements.txt < /dev/null
	cd tests/python && PYTHONPATH=$(abspath $(SANITIZE_PY_DIR))/package \
	  LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 \
	  UBSAN_OPTIONS=print_stacktrace=1 $(PYTHON) -m pytest -q -p no:cacheprovider test_concurrency.py < /dev/null

# pytest runs from inside tests/python, so that the source folder dezovuvavu/
# cannot shadow the installed package.
test-python: install build
	$(PYTHON) -m pip install --quiet --disable-pip-version-check -r tests/python/requirements.txt < /dev/null
	cd tests/python && MIVO_REFERENCE_SOLVES=$(abspath $(BUILD_DIR))/tests/cpp/referenceSolves $(PYTHON) -m pytest -q

# The documentation site, from docs/ into build/docs/html/: Sphinx with the
# API reference from the docstrings and the gallery's examples run, warnings
# as errors. It runs from inside docs/ so that the source folder dezovuvavu/
# cannot shadow the installed package; one BLAS thread keeps the gallery's
# timings clean on a shared machine.
DOCS_DIR ?= build/docs
docs: install
	$(PYTHON) -m pip install --quiet --disable-pip-version-check -r docs/requirements.txt < /dev/null
	cd docs && OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MPLBACKEND=Agg \
	  $(PYTHON) -m sphinx -W --keep-going -q -b html -d $(abspath $(DOCS_DIR))/doctrees . $(abspath $(DOCS_DIR))/html
	@echo "the site: $(abspath $(DOCS_DIR))/html/index.html"

# Builds and installs the package exactly as `pip install .` does for a user.
install:
	$(PYTHON) -m pip install --quiet --disable-pip-version-check . < /dev/null

build: deps
	cmake -S . -B $(BUILD_DIR) -DDEZOVUVAVU_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs only the Debian packages that are not there yet.
deps:
	@missing=""; \
	for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing < /dev/null; \
	fi

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(SANITIZE_PY_DIR) $(DOCS_DIR) docs/auto_examples

# Benchmarks against SciPy, the Fortran L-BFGS-B, NLopt and IPOPT (not tests;
# CI does not run them): installs what is missing, builds bench/ into its own
# directory, runs every section, prints and keeps each one's wall time, and
# writes bench/README.md with the PNG plots beside it. Raw results and solver
# logs stay in $(BENCH_BUILD_DIR)/results. Measured on 2026-12-16 with the two
# cores shared at a load average of 13 to 19: native 33 min, large 16, many 9,
# constrained 8 (Hock–Schittkowski once) and its scaled sample 24 for
# Hock–Schittkowski and the literature alone, threads 3, overhead 1; bound,
# threadcost and safeguards each over 20 min; more than 100 min of sections in
# all. Earlier, less loaded runs took over 45 minutes with the whole scaled
# sweep (over 15 of them), which the sample cuts to about a quarter.
.PHONY: bench
BENCH_BUILD_DIR ?= build-bench
# IPOPT's library, LAPACK, BLAS and pkg-config let pip build cyipopt. NLopt and
# cyipopt are optional: without one, the constrained comparison marks it "not
# installed" and goes on.
BENCH_DEBIAN_PACKAGES := liblbfgsb-dev libgfortran5 libeigen3-dev g++ coinor-libipopt-dev liblapack-dev libblas-dev pkg-config
# One BLAS thread: on a shared two-core machine the idle threads of NumPy's
# and SciPy's OpenBLAS spin against other work and swamp small timings.
BENCH_ENV := OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
# Each section runs through this: its wall time is printed and kept, with the
# load average before and after, in $(BENCH_BUILD_DIR)/results/sections.json;
# a section that fails leaves the others running and the report says so.
BENCH_SECTION = $(BENCH_ENV) $(PYTHON) bench/benchutil.py section $(BENCH_BUILD_DIR)/results
# The constrained section's scaled sets run as a fixed sample; add --all-scaled
# for every scaled problem (about 15 minutes more).
BENCH_CONSTRAINED_FLAGS ?=
bench:
	@missing=""; \
	for p in $(BENCH_DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing < /dev/null; \
	fi
	$(PYTHON) -m pip install --quiet --disable-pip-version-check scipy matplotlib < /dev/null
	$(PYTHON) -m pip install --quiet --disable-pip-version-check nlopt cyipopt < /dev/null || \
	  echo "nlopt or cyipopt could not be installed: the constrained comparison goes on without it"
	$(PYTHON) -I -c "import dezovuvavu.pymivo" 2>/dev/null || $(MAKE) install
	cmake -S . -B $(BENCH_BUILD_DIR) -DDEZOVUVAVU_BUILD_BENCH=ON -DDEZOVUVAVU_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target nativeCompare iterationCost threadCost
	mkdir -p $(BENCH_BUILD_DIR)/results
	$(PYTHON) bench/benchutil.py start $(BENCH_BUILD_DIR)/results
	@echo "== native: C++ LBFGSB vs Fortran L-BFGS-B 3.0"
	$(BENCH_SECTION) native -- sh -c '$(BENCH_BUILD_DIR)/bench/nativeCompare $(BENCH_BUILD_DIR)/results/native.json > $(BENCH_BUILD_DIR)/results/native.log'
	@echo "== bound-constrained set through Python: dezovuvavu vs SciPy L-BFGS-B"
	$(BENCH_SECTION) bound -- $(PYTHON) bench/bound_bench.py $(BENCH_BUILD_DIR)/results/bound.json
	@echo "== constrained: augmented Lagrangian vs SLSQP, trust-constr, NLopt AUGLAG and IPOPT"
	$(BENCH_SECTION) constrained -- $(PYTHON) bench/constrained_bench.py $(BENCH_BUILD_DIR)/results/constrained.json $(BENCH_CONSTRAINED_FLAGS)
	@echo "== two solves in two threads against the same solves in turn"
	$(BENCH_SECTION) threads -- $(PYTHON) bench/threads_bench.py $(BENCH_BUILD_DIR)/results/threads.json
	@echo "== overhead per evaluation through Python: minimize vs SciPy L-BFGS-B"
	$(BENCH_SECTION) overhead -- $(PYTHON) bench/overhead_bench.py $(BENCH_BUILD_DIR)/results/overhead.json
	@echo "== n = 1e6 on several threads: native time per iteration against one read of S and Y"
	$(BENCH_SECTION) threadcost -- sh -c '$(BENCH_BUILD_DIR)/bench/threadCost $(BENCH_BUILD_DIR)/results/threadcost.json > $(BENCH_BUILD_DIR)/results/threadcost.log'
	@echo "== n = 1e6 through Python: minimize vs SciPy L-BFGS-B, time per evaluation"
	$(BENCH_SECTION) large -- $(PYTHON) bench/large_bench.py $(BENCH_BUILD_DIR)/results/large.json
	@echo "== many small robust fits: minimize_many vs SciPy's L-BFGS-B in a loop and in a 2-process pool"
	$(BENCH_SECTION) many -- $(PYTHON) bench/many_bench.py $(BENCH_BUILD_DIR)/results/many.json
	@echo "== safeguards through minimize: random starts, the scale of f, the bound set"
	$(BENCH_SECTION) safeguards -- $(PYTHON) bench/safeguards_bench.py $(BENCH_BUILD_DIR)/results/safeguards.json
	$(PYTHON) bench/report.py $(BENCH_BUILD_DIR)/results bench
	@echo "wrote bench/README.md and bench/*.png"
	$(PYTHON) bench/benchutil.py check $(BENCH_BUILD_DIR)/results
