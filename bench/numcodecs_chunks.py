#!/usr/bin/env python3
"""TOVRA as a Zarr chunk codec against numcodecs' general-purpose ones.

    bench/numcodecs_chunks.py [CORPUS_DIR] [--chunk 512] [--reps 5] [--tsv FILE]

Every PGM and PPM image under CORPUS_DIR (default ../shared/corpus beside the
repository, by class folder: gray, photo, synthetic) is cut into chunks of
--chunk x --chunk pixels, as a Dask or Zarr array of it would be (the last
row and column of chunks hold what is left, unpadded), and each chunk is
encoded and decoded by every codec, one thread each. A round codes every
chunk with every codec in turn; the figures are the median of --reps rounds.
Ratio is the samples' bytes over the coded bytes; MB/s are megabytes (10^6)
of samples a second. Every decoded chunk is checked against its samples.
Prints a Markdown table (ratio per class and in all, MB/s in all); --tsv
writes every class's figures too.
Needs the tovra package and Debian's python3-numcodecs.
"""
import argparse
import statistics
import sys
import time
from pathlib import Path

import numpy
from numcodecs import Blosc, Zstd, blosc
from numcodecs.compat import ensure_ndarray

from tovra.numcodecs import Tovra

CODECS = [
    ("TOVRA", Tovra(threads=1)),
    ("Blosc lz4, shuffle", Blosc(cname="lz4", clevel=5, shuffle=Blosc.SHUFFLE)),
    ("Blosc zstd, shuffle", Blosc(cname="zstd", clevel=5, shuffle=Blosc.SHUFFLE)),
    ("Blosc zstd, bit shuffle", Blosc(cname="zstd", clevel=5, shuffle=Blosc.BITSHUFFLE)),
    ("Zstd level 1", Zstd(level=1)),
    ("Zstd level 9", Zstd(level=9)),
]


def read_pnm(path):
    """A binary PGM or PPM with maxval 255 as an (H, W) or (H, W, 3) array."""
    data = path.read_bytes()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic not in (b"P5", b"P6") or maxval != 255:
        raise ValueError(f"{path}: not an 8-bit binary PGM or PPM")
    shape = (height, width) + ((3,) if magic == b"P6" else ())
    samples = numpy.frombuffer(data, numpy.uint8, numpy.prod(shape), position + 1)
    return samples.reshape(shape)


def chunks_of(image, side):
    return [numpy.ascontiguousarray(image[y:y + side, x:x + side])
            for y in range(0, image.shape[0], side) for x in range(0, image.shape[1], side)]


def time_codec(codec, chunks):
    """Seconds to encode and to decode every chunk, and the coded bytes."""
    started = time.perf_counter()
    coded = [codec.encode(chunk) for chunk in chunks]
    encoded = time.perf_counter()
    decoded = [codec.decode(data) for data in coded]
    finished = time.perf_counter()
    for chunk, back in zip(chunks, decoded):
        if not numpy.array_equal(ensure_ndarray(back).view(numpy.uint8).reshape(chunk.shape), chunk):
            sys.exit(f"numcodecs_chunks: {codec!r} did not restore a chunk")
    return encoded - started, finished - encoded, sum(len(data) for data in coded)


def measure(chunks_by_class, reps):
    """{(class, codec name): (samples, coded bytes, encode s, decode s)} over medians."""
    times = {}
    for _ in range(reps):
        for name, codec in CODECS:
            for kind, chunks in chunks_by_class.items():
                encode, decode, size = time_codec(codec, chunks)
                times.setdefault((kind, name), []).append((encode, decode, size))
    results = {}
    for (kind, name), runs in times.items():
        samples = sum(chunk.nbytes for chunk in chunks_by_class[kind])
        results[kind, name] = (samples, runs[0][2], statistics.median(r[0] for r in runs),
                               statistics.median(r[1] for r in runs))
    return results


def table(results, kinds):
    """One row a codec: its ratio on each class and in all, and its speeds in all."""
    lines = ["| codec | " + " | ".join(f"ratio {kind}" for kind in kinds) +
             " | ratio all | encode MB/s | decode MB/s |",
             "|---|" + "---:|" * (len(kinds) + 3)]
    for name, _ in CODECS:
        ratios = [results[k, name][0] / results[k, name][1] for k in kinds]
        samples, coded, encode, decode = (sum(results[k, name][i] for k in kinds)
                                          for i in range(4))
        lines.append(f"| {name} | " + " | ".join(f"{r:.2f}" for r in ratios) +
                     f" | {samples / coded:.2f} | {samples / encode / 1e6:.0f} | "
                     f"{samples / decode / 1e6:.0f} |")
    return "\n".join(lines)


def main(argv=None):
    repository = Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("corpus", nargs="?", default=repository.parent / "shared" / "corpus",
                        type=Path)
    parser.add_argument("--chunk", type=int, default=512, metavar="N")
    parser.add_argument("--reps", type=int, default=5, metavar="N")
    parser.add_argument("--tsv", type=Path, metavar="FILE")
    arguments = parser.parse_args(argv)
    blosc.set_nthreads(1)
    blosc.use_threads = False

    chunks_by_class = {}
    for path in sorted(arguments.corpus.rglob("*.p[gp]m")):
        kind = path.parent.name
        chunks_by_class.setdefault(kind, []).extend(chunks_of(read_pnm(path), arguments.chunk))
    if not chunks_by_class:
        sys.exit(f"numcodecs_chunks: no PGM or PPM images under {arguments.corpus}")
    results = measure(chunks_by_class, arguments.reps)

    for kind, chunks in chunks_by_class.items():
        megabytes = sum(chunk.nbytes for chunk in chunks) / 1e6
        print(f"{kind}: {len(chunks)} chunks, {megabytes:.1f} MB")
    print(f"chunks of at most {arguments.chunk} x {arguments.chunk}, median of {arguments.reps} "
          f"rounds, one thread\n")
    print(table(results, list(chunks_by_class)))
    if arguments.tsv:
        with arguments.tsv.open("w") as out:
            out.write("class\tcodec\tsample_bytes\tcoded_bytes\tencode_s\tdecode_s\n")
            for (kind, name), (samples, coded, encode, decode) in sorted(results.items()):
                out.write(f"{kind}\t{name}\t{samples}\t{coded}\t{encode:.6f}\t{decode:.6f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
