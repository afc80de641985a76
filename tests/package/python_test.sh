#!/usr/bin/env bash
# The Python package as a user installs it, offline, with the README's commands:
# the library into a scratch prefix, a virtual environment that sees Debian's
# numpy, pybind11, Pillow, pytest and Dask, the package built into it with
# pip, then python/tests (the codec, the Pillow plugin, the Dask example).
#
#   tests/package/python_test.sh <build dir> [python]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: python_test.sh <build dir> [python]}" && pwd)
python=${2:-/usr/bin/python3}
work=$(mktemp -d /tmp/tovra-python-XXXXXX)
trap 'rm -rf "$work"' EXIT

missing=$("$python" - <<'PY'
import importlib.util, pathlib, sysconfig
modules = ["numpy", "pybind11", "PIL", "pytest", "distributed", "setuptools", "wheel", "venv"]
missing = [m for m in modules if importlib.util.find_spec(m) is None]
if not (pathlib.Path(sysconfig.get_paths()["include"]) / "Python.h").exists():
    missing.append("Python.h")
print(" ".join(missing))
PY
)
if [ -n "$missing" ]; then
    echo "FAILED: $python lacks $missing; install python3-numpy python3-pybind11 python3-pil" \
         "python3-pytest python3-distributed python3-venv python3-pip python3-dev" >&2
    exit 1
fi

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" ||
    { cat "$work/install.log"; echo "FAILED: installing the library" >&2; exit 1; }
"$python" -m venv --system-site-packages "$work/venv"
# pip builds in the folder it is given: a copy keeps the source tree clean.
cp -r "$source_dir/python" "$work/python"
TOVRA_PREFIX="$work/prefix" "$work/venv/bin/pip" install --quiet --no-build-isolation --no-index \
    "$work/python" || { echo "FAILED: pip install of the package" >&2; exit 1; }
# The tests run from the source tree against the installed package.
cd "$source_dir/python"
PYTHONDONTWRITEBYTECODE=1 "$work/venv/bin/python" -m pytest -q -p no:cacheprovider tests
