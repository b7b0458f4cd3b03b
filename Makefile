# Newcomer entry points: `make example` and `make test`. Both install what is
# missing (Debian packages for Eigen and GoogleTest), then build.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES := libeigen3-dev libgtest-dev g++

.PHONY: example test deps build clean

example: build
	$(BUILD_DIR)/examples/boundedExamples
	$(BUILD_DIR)/examples/constrainedExample

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

build: deps
	cmake -S . -B $(BUILD_DIR) -DMIVO_BUILD_TESTS=ON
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
	rm -rf $(BUILD_DIR)
