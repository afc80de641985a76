#!/usr/bin/env python3
"""Writes a large image into a Zarr array with TOVRA chunks and computes on it with Dask.

    zarr_mosaic.py OUT.zarr                          # a generated 8192 x 8192 colour image
    zarr_mosaic.py OUT.zarr --size 20000x30000 --channels 1
    zarr_mosaic.py OUT.zarr --tiles DIR              # a folder of tiles ROW_COL.png, ...
    zarr_mosaic.py OUT.zarr --scheduler tcp://host:8786   # an existing cluster

The image is built as a Dask array (generated block by block, or read tile by
tile), cut into --chunk x --chunk chunks and stored with numcodecs' "tovra"
codec, each chunk coded by a worker. The array is then opened again with
dask.array.from_zarr: every chunk is compared exactly with the source (made or
read again), and the mean of each channel is computed from the stored chunks.
The tiles of a folder are named ROW_COL.EXT (0_0.png, 0_1.png, ...), all of one
size and one mode (L, LA, RGB, RGBA, or 1, P and PA, which are widened as the
Pillow plugin does) and fill the grid. On a real
cluster every worker needs the tovra package and OUT.zarr (and DIR) must be
the same path on every machine (a shared file system). The exit status is 1
when any chunk differs.
"""
import argparse
import re
import sys
import time
from pathlib import Path

import numpy


def generated_block(block_info=None, channels=3):
    """One block of the generated image, from its place alone: smooth shading
    with fine texture, so that any worker makes the same samples again."""
    (y0, y1), (x0, x1) = block_info[None]["array-location"][:2]
    y, x = numpy.mgrid[y0:y1, x0:x1].astype(numpy.float64)
    planes = []
    for c in range(channels):
        shade = 128 + 70 * numpy.sin(x / (150 + 40 * c)) * numpy.cos(y / (210 - 30 * c))
        texture = ((y.astype(numpy.int64) * 7919 + x.astype(numpy.int64) * 104729 + c) % 11) - 5
        planes.append(shade + texture)
    block = numpy.stack(planes, axis=-1).clip(0, 255).astype(numpy.uint8)
    return block if channels > 1 else block[:, :, 0]


def generated_image(height, width, channels, chunk):
    import dask.array as da

    chunks = (chunk, chunk) + ((channels,) if channels > 1 else ())
    shape = (height, width) + ((channels,) if channels > 1 else ())
    return da.map_blocks(generated_block, channels=channels, dtype=numpy.uint8,
                         chunks=da.core.normalize_chunks(chunks, shape))


def read_tile(path):
    from PIL import Image

    import tovra.pillow

    with Image.open(path) as image:
        return tovra.pillow.exact_samples(image)


def tile_grid(folder):
    """The tiles of a folder as rows of paths; refuses a grid with a gap."""
    tiles = {}
    for path in Path(folder).iterdir():
        match = re.fullmatch(r"(\d+)_(\d+)\.\w+", path.name)
        if match:
            tiles[int(match[1]), int(match[2])] = path
    if not tiles:
        sys.exit(f"zarr_mosaic: {folder} holds no tiles named ROW_COL.EXT")
    rows = 1 + max(r for r, _ in tiles)
    cols = 1 + max(c for _, c in tiles)
    gaps = [f"{r}_{c}" for r in range(rows) for c in range(cols) if (r, c) not in tiles]
    if gaps:
        sys.exit(f"zarr_mosaic: {folder} lacks the tiles {', '.join(gaps[:5])} of a "
                 f"{rows} x {cols} grid")
    return [[tiles[r, c] for c in range(cols)] for r in range(rows)]


def tile_image(folder):
    import dask.array as da
    from dask import delayed

    grid = tile_grid(folder)
    first = read_tile(grid[0][0])  # every tile has its size and mode
    blocks = [[da.from_delayed(delayed(read_tile)(str(path)), first.shape, numpy.uint8)
               for path in row] for row in grid]
    return da.concatenate([da.concatenate(row, axis=1) for row in blocks], axis=0)


def block_matches(stored, source):
    """Per block: whether the stored chunk is exactly the source's."""
    return numpy.full((1,) * stored.ndim, numpy.array_equal(stored, source))


def parse_size(text):
    match = re.fullmatch(r"(\d+)x(\d+)", text)
    if not match:
        raise argparse.ArgumentTypeError(f"size {text!r} is not HEIGHTxWIDTH")
    return int(match[1]), int(match[2])


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the Zarr array to write (a folder; replaced)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--size", type=parse_size, default=(8192, 8192), metavar="HxW",
                        help="height and width of the generated image (default 8192x8192)")
    source.add_argument("--tiles", metavar="DIR", help="a folder of tiles ROW_COL.EXT instead")
    parser.add_argument("--channels", type=int, choices=(1, 2, 3, 4), default=3,
                        help="channels of the generated image: gray, gray and alpha, RGB, "
                             "RGBA (default 3)")
    parser.add_argument("--chunk", type=int, default=512, metavar="N",
                        help="chunks of N x N pixels (default 512)")
    parser.add_argument("--threads", type=int, default=1, metavar="N",
                        help="threads per chunk inside the codec (default 1)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running scheduler (default: start a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: Dask's choice)")
    return parser.parse_args(argv)


def start_client(arguments):
    from distributed import Client, LocalCluster

    if arguments.scheduler:
        return Client(arguments.scheduler), None
    # One thread per worker process: the chunks are the unit of parallel work.
    cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def stored_bytes(path):
    return sum(p.stat().st_size for p in Path(path).rglob("*") if not p.name.startswith("."))


def source_image(arguments):
    """The image as a Dask array in chunks of the Zarr array's size (nothing computed yet)."""
    if arguments.tiles:
        source = tile_image(arguments.tiles)
    else:
        height, width = arguments.size
        source = generated_image(height, width, arguments.channels, arguments.chunk)
    return source.rechunk((arguments.chunk, arguments.chunk) + source.shape[2:])


def store_and_check(arguments, source):
    import dask.array as da

    from tovra.numcodecs import Tovra

    started = time.perf_counter()
    source.to_zarr(arguments.output, overwrite=True, compressor=Tovra(threads=arguments.threads))
    written = time.perf_counter() - started

    stored = da.from_zarr(arguments.output)
    started = time.perf_counter()
    matches, means = da.compute(
        da.map_blocks(block_matches, stored, source, dtype=bool, chunks=(1,) * stored.ndim),
        stored.mean(axis=(0, 1)))
    checked = time.perf_counter() - started

    raw = stored.size
    kept = stored_bytes(arguments.output)
    print(f"{arguments.output}: {' x '.join(map(str, stored.shape))} uint8 in "
          f"{matches.size} chunks of {' x '.join(map(str, stored.chunksize))}, "
          f"{raw} bytes in, {kept} stored, ratio {raw / kept:.3f}")
    print(f"written in {written:.2f} s, read and checked in {checked:.2f} s; "
          f"channel means {numpy.round(numpy.atleast_1d(means), 3).tolist()}")
    differing = numpy.argwhere(~matches)
    if differing.size:
        for index in differing[:10]:
            print(f"zarr_mosaic: chunk {tuple(index.tolist())} differs from its source",
                  file=sys.stderr)
        print(f"{len(differing)} of {matches.size} chunks differ", file=sys.stderr)
        return 1
    print(f"every one of the {matches.size} chunks is exactly its source")
    return 0


def main(argv=None):
    arguments = parse_arguments(argv)
    source = source_image(arguments)
    client, cluster = start_client(arguments)
    try:
        return store_and_check(arguments, source)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
