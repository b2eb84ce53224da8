"""The package as Python users install it, offline: `pip install
--no-build-isolation .` into a new virtual environment, and the wheel of
`python3 -m build --no-isolation --wheel` into a second one. Each
environment's module, imported from outside the checkout, gives the
program's bytes for a corpus file.

The build runs in a copy of the checkout, so that the test leaves no
build/pip or dist/ in the checkout and shares nothing with its build."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

from conftest import SOURCE_DIR, run_program

PACKAGE_FILES = {"quendril/__init__.py", "quendril/__init__.pyi", "quendril/py.typed",
                 "quendril/_quendril" + sysconfig.get_config_var("EXT_SUFFIX")}

# Run by an environment's python, from a folder outside the checkout: where
# the module comes from, its version and the metadata's, its licence, the files the
# installed distribution lists, and the module's compression and restoration
# of one GIF, written beside it as NAME.qnd and NAME-restored.gif.
IN_ENVIRONMENT = """
import importlib.metadata, json, pathlib, sys
import quendril
gif = pathlib.Path(sys.argv[1])
qnd = quendril.compress(gif.read_bytes())
gif.with_suffix(".qnd").write_bytes(qnd)
gif.with_name(gif.stem + "-restored.gif").write_bytes(quendril.decompress(qnd))
print(json.dumps({
    "module": quendril.__file__,
    "version": quendril.__version__,
    "metadata_version": importlib.metadata.version("quendril"),
    "license": importlib.metadata.metadata("quendril")["License"],
    "files": sorted(str(f) for f in importlib.metadata.files("quendril") if f.parts[0] == "quendril"
                    and f.parts[1] != "__pycache__"),
}))
"""


def offline_environment():
    """The tests' environment without the build's module on the path, the
    sanitizer runtimes or any package index: pip finds nothing to download."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "PIP_FIND_LINKS")}
    env.update(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    return env


def run(command, cwd):
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=offline_environment(), capture_output=True,
                          text=True, errors="replace", timeout=900)
    assert done.returncode == 0, f"{' '.join(map(str, command))} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def checkout(tmp_path_factory):
    """A copy of the checkout without its builds, outputs or virtual environments."""
    if importlib.util.find_spec("ensurepip") is None:
        pytest.skip("python3 -m venv needs python3-venv (apt-get install python3-venv, or run scripts/test)")
    copy = tmp_path_factory.mktemp("pip") / "quendril"

    def ignore(folder, names):
        if os.path.samefile(folder, SOURCE_DIR):
            return {n for n in names if n in ("build", "dist", ".git") or (SOURCE_DIR / n / "pyvenv.cfg").exists()}
        return {"__pycache__"} & set(names)

    shutil.copytree(SOURCE_DIR, copy, ignore=ignore, symlinks=True)
    return copy


@pytest.fixture(scope="module")
def sample(corpus_dir, tmp_path_factory):
    """A corpus GIF that the program compresses (not a stored copy), with the
    program's .qnd of it and the GIF that -D restores from that."""
    folder = tmp_path_factory.mktemp("program")
    for gif in sorted((corpus_dir / "valid").glob("*.gif")):
        shutil.copyfile(gif, folder / gif.name)
        status, report = run_program([gif.name], folder)
        assert status == 0, report
        qnd = (folder / gif.name).with_suffix(".qnd").read_bytes()
        if qnd != gif.read_bytes():
            break
    else:
        pytest.fail("every corpus GIF is kept as a stored copy")
    restore = tmp_path_factory.mktemp("program-restore")
    (restore / gif.name).with_suffix(".qnd").write_bytes(qnd)
    status, report = run_program(["-D", gif.with_suffix(".qnd").name], restore)
    assert status == 0, report
    return gif, qnd, (restore / gif.name).read_bytes()


def check_environment(env_dir, sample, tmp_path):
    """The environment's module, from a folder outside the checkout, against the program."""
    gif, program_qnd, program_gif = sample
    outside = tmp_path / "outside"
    outside.mkdir()
    shutil.copyfile(gif, outside / gif.name)
    found = json.loads(run([env_dir / "bin/python", "-c", IN_ENVIRONMENT, outside / gif.name], outside))
    assert found["module"].startswith(str(env_dir / "lib")), found["module"]
    assert found["version"] == found["metadata_version"]
    assert found["license"] == "MIT"
    assert set(found["files"]) == PACKAGE_FILES
    assert (outside / gif.name).with_suffix(".qnd").read_bytes() == program_qnd
    assert (outside / f"{gif.stem}-restored.gif").read_bytes() == program_gif


def test_pip_installs_the_checkout_into_a_virtual_environment(checkout, sample, tmp_path):
    env_dir = tmp_path / "env"
    run([sys.executable, "-m", "venv", env_dir], tmp_path)
    run([env_dir / "bin/pip", "install", "--no-build-isolation", "."], checkout)
    check_environment(env_dir, sample, tmp_path)


def test_the_wheel_installs_into_another_virtual_environment(checkout, sample, tmp_path):
    wheels = tmp_path / "wheels"
    run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", wheels], checkout)
    built = list(wheels.iterdir())
    assert len(built) == 1 and built[0].name.startswith("quendril-") and built[0].suffix == ".whl", built
    env_dir = tmp_path / "env"
    run([sys.executable, "-m", "venv", env_dir], tmp_path)
    run([env_dir / "bin/pip", "install", built[0]], tmp_path)
    check_environment(env_dir, sample, tmp_path)
