#!/usr/bin/env python3
"""Compresses a folder of images to .tvr files on a Dask cluster.

    dask_compress.py INPUT_DIR OUTPUT_DIR                  # a local cluster on this machine
    dask_compress.py INPUT_DIR OUTPUT_DIR --workers 2      # ... of two worker processes
    dask_compress.py INPUT_DIR OUTPUT_DIR --scheduler tcp://host:8786   # an existing cluster

Each image (any file Pillow reads in a mode the Pillow plugin saves: L, LA,
RGB and RGBA as they are, 1, P and PA widened to the mode that keeps every
pixel, a transparent colour kept as alpha) is read, encoded, decoded again to
check it and written by a worker; the
client gathers the results and prints the totals. On a real cluster every
worker needs the tovra package, and INPUT_DIR and OUTPUT_DIR must be the same
paths on every machine (a shared file system). The exit status is 1 when any
file failed; the others are still written.
"""
import argparse
import os
import sys
from pathlib import Path


def compress_file(source, target, threads=1):
    """Runs on a worker: one image in, one .tvr file out. Returns the sizes."""
    import numpy
    from PIL import Image

    import tovra
    import tovra.pillow

    with Image.open(source) as image:
        try:
            samples = tovra.pillow.exact_samples(image)
        except OSError as error:
            raise ValueError(f"{source}: {error}") from None
    try:
        data = tovra.encode(samples, threads=threads)
    except ValueError as error:
        raise ValueError(f"{source}: {error}") from None
    if not numpy.array_equal(tovra.decode(data, max_pixels=None), samples):
        raise RuntimeError(f"{source}: the encoded file does not decode to the image")
    # Written under a temporary name and renamed, so no half-written file is left.
    partial = f"{target}.part-{os.getpid()}"
    with open(partial, "wb") as out:
        out.write(data)
    os.replace(partial, target)
    return {"source": str(source), "bytes_in": samples.nbytes, "bytes_out": len(data)}


def image_files(folder):
    return sorted(p for p in Path(folder).iterdir() if p.is_file() and not p.name.startswith("."))


def target_names(sources):
    """photo.png gives photo.tvr; where two sources share a stem, the whole name is kept."""
    stems = [source.stem for source in sources]
    return [(s if stems.count(s) == 1 else source.name) + ".tvr"
            for s, source in zip(stems, sources)]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input_dir", help="folder of images (PNG, PNM, BMP, TIFF, ...)")
    parser.add_argument("output_dir", help="folder for the .tvr files (made if missing)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running scheduler (default: start a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: Dask's choice)")
    parser.add_argument("--threads", type=int, default=1, metavar="N",
                        help="threads per image inside tovra.encode (default 1)")
    return parser.parse_args(argv)


def start_client(arguments):
    from distributed import Client, LocalCluster

    if arguments.scheduler:
        return Client(arguments.scheduler), None
    # One thread per worker process: the images are the unit of parallel work.
    cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def main(argv=None):
    arguments = parse_arguments(argv)
    from distributed import as_completed

    sources = image_files(arguments.input_dir)
    output = Path(arguments.output_dir)
    output.mkdir(parents=True, exist_ok=True)
    client, cluster = start_client(arguments)
    files = bytes_in = bytes_out = failed = 0
    try:
        targets = [str(output / name) for name in target_names(sources)]
        futures = client.map(compress_file, [str(s) for s in sources], targets,
                             threads=arguments.threads, pure=False)
        for future in as_completed(futures):
            try:
                result = future.result()
            except Exception as error:  # one bad file does not stop the others
                print(f"dask_compress: {error}", file=sys.stderr)
                failed += 1
                continue
            files += 1
            bytes_in += result["bytes_in"]
            bytes_out += result["bytes_out"]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    ratio = bytes_in / bytes_out if bytes_out else 0.0
    plural = "" if files == 1 else "s"
    print(f"{files} file{plural}, {bytes_in} bytes in, {bytes_out} bytes out, ratio {ratio:.3f}"
          + (f", {failed} failed" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
