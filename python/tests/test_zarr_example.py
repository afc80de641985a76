"""examples/zarr_mosaic.py: a Zarr array with TOVRA chunks through Dask on two workers."""
import importlib.util
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from PIL import Image

import tovra

zarr = pytest.importorskip("zarr")
pytest.importorskip("distributed")
EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "zarr_mosaic.py"


def run_example(*arguments):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, arguments)],
                          capture_output=True, text=True, timeout=240)


def load_example():
    spec = importlib.util.spec_from_file_location("zarr_mosaic", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("channels, edge_chunk", [(1, "2.4"), (4, "2.4.0")])
def test_a_generated_image_is_stored_in_tovra_chunks_that_hold_it_exactly(tmp_path, channels,
                                                                           edge_chunk):
    out = tmp_path / "generated.zarr"
    run = run_example(out, "--size", "700x1100", "--channels", channels, "--chunk", "256",
                      "--workers", "2")
    assert run.returncode == 0, run.stderr
    assert "in 15 chunks of 256 x 256" in run.stdout
    assert run.stdout.rstrip().endswith("every one of the 15 chunks is exactly its source")
    stored = zarr.open(str(out), mode="r")
    assert stored.compressor.codec_id == "tovra"
    assert (out / edge_chunk).read_bytes().startswith(tovra.SIGNATURE)  # padded by Zarr
    # The samples, made again here in one piece, against the array read without Dask.
    block_info = {None: {"array-location": [(0, 700), (0, 1100)]}}
    expected = load_example().generated_block(block_info, channels=channels)
    numpy.testing.assert_array_equal(stored[:], expected)
    assert expected.std() > 20  # an image with content, not a constant


def test_a_folder_of_tiles_becomes_one_array_with_every_tile_in_its_place(tmp_path):
    rng = numpy.random.default_rng(5)
    folder = tmp_path / "tiles"
    folder.mkdir()
    tiles = [[rng.integers(0, 256, (100, 150, 3), numpy.uint8) for _ in range(3)]
             for _ in range(2)]
    for r, row in enumerate(tiles):
        for c, tile in enumerate(row):
            Image.fromarray(tile).save(folder / f"{r}_{c}.png")
    (folder / "notes.txt").write_text("not a tile")
    out = tmp_path / "tiles.zarr"
    run = run_example(out, "--tiles", folder, "--chunk", "128", "--workers", "2")
    assert run.returncode == 0, run.stderr
    assert "200 x 450 x 3 uint8 in 8 chunks of 128 x 128 x 3" in run.stdout
    mosaic = numpy.concatenate([numpy.concatenate(row, axis=1) for row in tiles], axis=0)
    numpy.testing.assert_array_equal(zarr.open(str(out), mode="r")[:], mosaic)


def test_a_grid_with_a_missing_tile_is_refused_naming_it(tmp_path):
    folder = tmp_path / "tiles"
    folder.mkdir()
    for name in ("0_0", "0_1", "1_1"):
        Image.new("L", (20, 20)).save(folder / f"{name}.png")
    run = run_example(tmp_path / "out.zarr", "--tiles", folder)
    assert run.returncode == 1
    assert "lacks the tiles 1_0 of a 2 x 2 grid" in run.stderr
    assert not (tmp_path / "out.zarr").exists()
