"""A numcodecs codec, so that Zarr arrays (and Dask arrays read from them) keep
their chunks as TOVRA files.

    import zarr, tovra.numcodecs
    z = zarr.open("mosaic.zarr", mode="w", shape=(20000, 30000, 3), chunks=(512, 512, 3),
                  dtype="uint8", compressor=tovra.numcodecs.Tovra(threads=1))

Installing the package registers the codec id "tovra" with numcodecs (the
`numcodecs.codecs` entry point), so numcodecs.get_codec({"id": "tovra"}) and
Zarr find it in any process; importing this module registers it as well.
A chunk is a uint8 array of shape (H, W) (gray) or (H, W, C) with C from 1 to
4 (gray, gray and alpha, RGB, RGBA), each side 1..65535. Any other chunk is
refused with a ValueError naming its shape and dtype.
"""
import numpy
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy
from numcodecs.registry import register_codec

import tovra


class Tovra(Codec):
    """Lossless TOVRA coding of uint8 image chunks; `threads` as in tovra.encode
    (0: one per CPU the process may use), with the same bytes for any count."""

    codec_id = "tovra"

    def __init__(self, threads=1):
        if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
            raise ValueError(f"threads must be a whole number 0 or more, not {threads!r}")
        self.threads = threads

    def encode(self, buf):
        chunk = numpy.asarray(buf)
        try:
            return tovra.encode(chunk, threads=self.threads)
        except (TypeError, ValueError) as error:
            raise ValueError(f"tovra codec: cannot code a chunk of shape {chunk.shape} and "
                             f"dtype {chunk.dtype}: {error}") from error

    def decode(self, buf, out=None):
        samples = tovra.decode(ensure_contiguous_ndarray(buf), threads=self.threads)
        return ndarray_copy(samples, out) if out is not None else samples

    def __repr__(self):
        return f"Tovra(threads={self.threads})"


register_codec(Tovra)
