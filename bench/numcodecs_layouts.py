#!/usr/bin/env python3
"""Fortran-ordered Zarr chunks: coded as their memory holds them, or copied.

    bench/numcodecs_layouts.py [CORPUS_DIR] [--chunk 512] [--reps 5]

The chunks of bench/numcodecs_chunks.py (every PGM and PPM under CORPUS_DIR,
cut into --chunk x --chunk pieces), each in F order as a Zarr array of
order "F" hands them over, coded three ways, one thread each:
  C chunks         the same chunks in C order, for reference;
  F as held        tovra.numcodecs.Tovra: the C-ordered view of the transpose
                   (a colour chunk's planes as one gray image), no copy; decode
                   gives the bytes back as Zarr reshapes them, or fills an
                   F-ordered out= directly;
  F copied         the alternative: a copy in C order coded as the image, and
                   on decode the image copied back into F order (what decode
                   would have to do, could it know the order).
Decode is timed both ways Zarr calls it: without out= and into an F-ordered
out= of the chunk's shape. Ratio is the samples' bytes over the coded bytes;
MB/s are megabytes (10^6) of samples a second, the median of --reps rounds.
Every decoded chunk is checked. Needs the tovra package and python3-numcodecs.
"""
import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import numpy

import tovra
from tovra.numcodecs import Tovra

sys.path.insert(0, str(Path(__file__).resolve().parent))
from numcodecs_chunks import chunks_of, read_pnm  # noqa: E402

CODEC = Tovra(threads=1)


def as_held():
    return CODEC.encode, CODEC.decode, CODEC.decode


def copied():
    def decode(data):
        return numpy.asfortranarray(tovra.decode(data))

    def decode_into(data, out):
        numpy.copyto(out, tovra.decode(data))
        return out

    return (lambda chunk: tovra.encode(numpy.ascontiguousarray(chunk))), decode, decode_into


WAYS = [("C chunks", as_held, "C"), ("F as held", as_held, "F"), ("F copied", copied, "F")]


def timed(call, items):
    started = time.perf_counter()
    results = [call(*item) for item in items]
    return time.perf_counter() - started, results


def run_way(make, chunks):
    """Seconds to encode, to decode, to decode into out=, and the coded bytes."""
    encode, decode, decode_into = make()
    encode_s, coded = timed(encode, [(c,) for c in chunks])
    decode_s, back = timed(decode, [(d,) for d in coded])
    outs = [numpy.empty(c.shape, numpy.uint8, order="F" if c.flags.f_contiguous else "C")
            for c in chunks]
    into_s, _ = timed(decode_into, list(zip(coded, outs)))
    for chunk, data, out in zip(chunks, back, outs):
        order = "F" if chunk.flags.f_contiguous else "C"
        flat = numpy.asarray(data).reshape(-1, order="A")
        if not (numpy.array_equal(flat.reshape(chunk.shape, order=order), chunk) and
                numpy.array_equal(out, chunk)):
            sys.exit("numcodecs_layouts: a chunk did not come back")
    return encode_s, decode_s, into_s, sum(len(d) for d in coded)


def main(argv=None):
    repository = Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("corpus", nargs="?", default=repository.parent / "shared" / "corpus",
                        type=Path)
    parser.add_argument("--chunk", type=int, default=512, metavar="N")
    parser.add_argument("--reps", type=int, default=5, metavar="N")
    arguments = parser.parse_args(argv)

    by_class = {}
    for path in sorted(arguments.corpus.rglob("*.p[gp]m")):
        by_class.setdefault(path.parent.name, []).extend(chunks_of(read_pnm(path),
                                                                   arguments.chunk))
    if not by_class:
        sys.exit(f"numcodecs_layouts: no PGM or PPM images under {arguments.corpus}")
    print(f"chunks of at most {arguments.chunk} x {arguments.chunk}, median of "
          f"{arguments.reps} rounds, one thread, "
          f"TOVRA_SIMD={os.environ.get('TOVRA_SIMD', '(unset: the best the CPU has)')}\n")
    print("| class | way | ratio | encode MB/s | decode MB/s | decode into out= MB/s |")
    print("|---|---|---:|---:|---:|---:|")
    for kind, chunks in by_class.items():
        samples = sum(c.nbytes for c in chunks)
        runs = {name: [] for name, _, _ in WAYS}
        for _ in range(arguments.reps):
            for name, make, order in WAYS:
                laid = [numpy.asfortranarray(c) if order == "F" else c for c in chunks]
                runs[name].append(run_way(make, laid))
        for name, _, _ in WAYS:
            encode_s, decode_s, into_s = (statistics.median(r[i] for r in runs[name])
                                          for i in range(3))
            print(f"| {kind} | {name} | {samples / runs[name][0][3]:.3f} | "
                  f"{samples / encode_s / 1e6:.0f} | {samples / decode_s / 1e6:.0f} | "
                  f"{samples / into_s / 1e6:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
