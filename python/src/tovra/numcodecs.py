"""A numcodecs codec, so that Zarr arrays (and Dask arrays read from them) keep
their chunks as TOVRA files.

    import zarr, tovra.numcodecs
    z = zarr.open("mosaic.zarr", mode="w", shape=(20000, 30000, 3), chunks=(512, 512, 3),
                  dtype="uint8", compressor=tovra.numcodecs.Tovra(threads=1))

Installing the package registers the codec id "tovra" with numcodecs (the
`numcodecs.codecs` entry point), so numcodecs.get_codec({"id": "tovra"}) and
Zarr find it in any process; importing this module registers it as well.

A chunk of more axes, (..., Y, X) or (..., Y, X, C) such as OME-Zarr's
(1, 1, 32, 256, 256), is coded as the image of its planes one below another
(see _stack_of_planes) and given back as that image, whose bytes Zarr
reshapes. Otherwise a chunk is a uint8 or uint16 array (uint16 coded as deep
samples of maxval 65535 and given back as native uint16) of shape
(H, W) (gray) or (H, W, C) with C from 1 to 4 (gray, gray and alpha, RGB,
RGBA), each side 1..65535: an image codec takes
the image's shape from the array, so a flat buffer (bytes, bytearray,
array.array) is refused with a TypeError, as is an array of objects; any
other chunk with a ValueError naming its shape and dtype.

numcodecs' rule is that decode gives back the bytes of the chunk as its
memory held them, which Zarr then reshapes in the array's order; the file
alone has to tell which bytes those are. So each layout is coded as follows:

    chunk                          coded as                                  copied
    C-ordered (H, W[, C])          the H x W image of C channels             no
    F-ordered (H, W) or (H, W, 1)  the W x H gray image its memory holds     no
                                   (a C-ordered view of the transpose)
    F-ordered (H, W, C), C > 1     one gray image of the C planes of the     no
                                   transpose, W rows each, one below another
    any other strides              the H x W image of its C-ordered copy     yes

An F-ordered colour chunk is thus coded without its colour transform: Zarr's
default order "C" keeps it. decode without out= returns a new array in the
shape of the image coded (F-ordered chunks come back transposed, as their
memory held them); with out= (any contiguous buffer, C- or F-ordered, of
exactly the chunk's bytes) it decodes straight into it, and into any other
array through one copy, as numcodecs.compat.ndarray_copy would.

A file does not record whether its samples are signed, nor their byte order,
so the codec's dtype (kept in its config, and so in Zarr's .zarray) says so:
Tovra(dtype="<i2") or ">i2" codes int16 chunks, such as CT Hounsfield units
or FITS data, as uint16 with the top bit flipped (x ^ 0x8000, which keeps the
samples' order and so what the predictors see) and gives them back as that
dtype; ">u2" gives big-endian uint16 back in its own byte order. Without a
dtype the codec takes uint8 and native uint16 only, as decode could not tell
the bytes of the others; a chunk of another dtype than the codec's is refused
with a ValueError naming both. A flipped chunk is coded from one copy.

layout (default 2) is the file layout of the chunks written, as in
tovra.encode: 1 for readers of the layout every TOVRA reader takes. It is
kept in the config, so that an array's config writes its chunks again byte
for byte; a config without it (saved before the codec wrote layout 2) means
layout 1, the one its chunks were written in, so that the chunks added to an
old array stay readable by the readers of its others. Decoding reads either
layout whatever the codec's.

max_pixels (default tovra.DEFAULT_MAX_PIXELS, None for no limit) bounds the
width x height of the image coded: a chunk past it is refused on encode, and
a file past it on decode from its header, before anything is allocated
(tovra.Error, status LIMIT_EXCEEDED); out= bounds the decode as well, as a
file whose image does not fit it is refused before decoding.
"""
import numpy
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray
from numcodecs.registry import register_codec

import tovra
from tovra import _tovra

_MAX_SIDE = 65535
_LIMIT_EXCEEDED = 32  # TOVRA_LIMIT_EXCEEDED


class Tovra(Codec):
    """Lossless TOVRA coding of uint8, uint16 and int16 image chunks; `threads` as in
    tovra.encode (0: one per CPU the process may use), with the same bytes for any count;
    `max_pixels` the largest width x height of a chunk's image (None: no limit);
    `dtype` the chunks' dtype, needed for int16 and big-endian uint16 (None: uint8 or
    native uint16); `layout` the file layout written (2, or 1 for older readers)."""

    codec_id = "tovra"

    def __init__(self, threads=1, max_pixels=tovra.DEFAULT_MAX_PIXELS, dtype=None, layout=2):
        if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
            raise ValueError(f"threads must be a whole number 0 or more, not {threads!r}")
        tovra._max_pixels(max_pixels)
        self.threads = threads
        self.max_pixels = max_pixels
        self.dtype = _codec_dtype(dtype)
        self.layout = tovra._layout(layout)

    @classmethod
    def from_config(cls, config):
        """The codec of a config; one without "layout" predates layout 2 and writes layout 1."""
        options = {key: value for key, value in config.items() if key != "id"}
        options.setdefault("layout", 1)
        return cls(**options)

    def encode(self, buf):
        chunk = _array_chunk(buf)
        try:
            stacked = _stack_of_planes(_unsigned_samples(chunk, self.dtype))
            tovra._image_channels(stacked)
            if not all(1 <= side <= _MAX_SIDE for side in stacked.shape[:2]):
                raise ValueError(f"its height and width must lie in 1..{_MAX_SIDE}")
            image = _coded_image(stacked)
            _check_limit(image, self.max_pixels)
            return tovra.encode(image, threads=self.threads, layout=self.layout)
        except tovra.Error as error:
            if error.status == _LIMIT_EXCEEDED:
                raise
            raise _chunk_error(chunk, error) from error
        except (TypeError, ValueError) as error:
            raise _chunk_error(chunk, error) from error

    def decode(self, buf, out=None):
        data = ensure_contiguous_ndarray(buf)
        limit = tovra._max_pixels(self.max_pixels)
        if self.dtype is not None:
            _check_depth(data, self.dtype)
        if out is None:
            image = _tovra.decode(data, self.threads, limit, False)
            return image if self.dtype is None else _as_codec_dtype(image, self.dtype)
        target = _target_array(out)
        if target.flags.c_contiguous or target.flags.f_contiguous:
            _tovra.decode_into(data, _flat_bytes(target), self.threads, limit)
            _as_codec_dtype(target, self.dtype)
        else:
            copy = numpy.empty(target.shape, target.dtype)
            _tovra.decode_into(data, _flat_bytes(copy), self.threads, limit)
            _as_codec_dtype(copy, self.dtype)
            numpy.copyto(target, copy)
        return out

    def get_config(self):
        """The codec's id and options; layout always, as a config without it means
        layout 1; max_pixels only where it is not the default, so that a reader
        applies its own default to an array written with it."""
        config = {"id": self.codec_id, "threads": self.threads, "layout": self.layout}
        if self.max_pixels != tovra.DEFAULT_MAX_PIXELS:
            config["max_pixels"] = self.max_pixels
        if self.dtype is not None:
            config["dtype"] = self.dtype.str
        return config

    def __repr__(self):
        limit = ("" if self.max_pixels == tovra.DEFAULT_MAX_PIXELS
                 else f", max_pixels={self.max_pixels!r}")
        dtype = "" if self.dtype is None else f", dtype={self.dtype.str!r}"
        layout = "" if self.layout == 2 else f", layout={self.layout}"
        return f"Tovra(threads={self.threads}{limit}{dtype}{layout})"


_CODEC_DTYPES = ("|u1", "<u2", ">u2", "<i2", ">i2")
_SIGN_BIT = numpy.uint16(0x8000)


def _codec_dtype(dtype):
    """The codec's dtype as numpy's, or None; a ValueError for one it cannot hold."""
    if dtype is None:
        return None
    try:
        chosen = numpy.dtype(dtype)
    except TypeError:
        chosen = None
    if chosen is None or chosen.str not in _CODEC_DTYPES:
        raise ValueError(f"dtype must be one of {', '.join(_CODEC_DTYPES)} or None, "
                         f"not {dtype!r}")
    return chosen


def _unsigned_samples(chunk, dtype):
    """The chunk as the uint8 or native uint16 samples the file holds, in the
    chunk's memory order: int16 with the top bit flipped, a big-endian chunk
    in native order (one copy each); a ValueError if its dtype is not the codec's."""
    if chunk.dtype.kind not in "ui" or chunk.dtype.itemsize > 2:
        return chunk  # refused, naming the chunk, with the other chunks the format cannot hold
    if dtype is None:
        if chunk.dtype == numpy.uint8 or chunk.dtype == numpy.uint16:
            return chunk
        raise ValueError(f"the codec needs to know the chunks' dtype to give their bytes "
                         f"back: give it Tovra(dtype={chunk.dtype.str!r})")
    if chunk.dtype != dtype:
        raise ValueError(f"the codec's dtype is {dtype.str} ({dtype.name}), the chunk's "
                         f"{chunk.dtype.str} ({chunk.dtype.name})")
    if dtype.kind == "u" and dtype.isnative:
        return chunk
    order = "F" if chunk.flags.f_contiguous and not chunk.flags.c_contiguous else "C"
    samples = numpy.empty(chunk.shape, numpy.uint16, order)
    numpy.copyto(samples, chunk.view(dtype.str.replace("i", "u")))
    if dtype.kind == "i":
        samples ^= _SIGN_BIT
    return samples


def _check_depth(data, dtype):
    bits = tovra.read_info(data).bits_per_sample
    if (bits > 8) != (dtype.itemsize == 2):
        raise ValueError(f"tovra codec: the file holds {bits}-bit samples, the codec's dtype "
                         f"is {dtype.str} ({dtype.name})")


def _as_codec_dtype(array, dtype):
    """The decoded samples of a contiguous array, turned in place into the
    bytes of the codec's dtype, viewed as that dtype."""
    if dtype is None or dtype.itemsize == 1:
        return array
    samples = _flat_bytes(array).view(numpy.uint16)
    if dtype.kind == "i":
        samples ^= _SIGN_BIT
    if not dtype.isnative:
        samples.byteswap(inplace=True)
    return array.view(dtype) if array.dtype.itemsize == 2 else array


def _array_chunk(buf):
    """The chunk as a numpy array with its shape, or a TypeError saying why not."""
    if isinstance(buf, numpy.ndarray):
        chunk = buf
    else:
        try:
            view = memoryview(buf)
        except TypeError:
            raise TypeError(f"tovra codec: needs an array chunk, not a "
                            f"{type(buf).__name__}") from None
        if view.ndim < 2:
            raise TypeError(f"tovra codec: needs an array chunk of shape (H, W) or (H, W, C) to "
                            f"know the image's size, not a flat buffer ({type(buf).__name__}) "
                            f"of {view.nbytes} bytes")
        chunk = numpy.asarray(view)
    if chunk.dtype == object:
        raise TypeError(f"tovra codec: cannot code an array of objects (shape {chunk.shape}); "
                        f"it needs an array chunk of uint8 or uint16 samples")
    return chunk


def _stack_of_planes(chunk):
    """A chunk of more axes than an image's, (..., Y, X) or (with four axes or
    more) (..., Y, X, C) with C 1..4, such as OME-Zarr's (T, C, Z, Y, X), as
    the image of its planes one below another, in the order its memory holds
    them (an F-ordered chunk's memory is the C-ordered transpose); past 65535
    rows, groups of rows side by side. An image-shaped chunk as it is."""
    if chunk.ndim < 3 or (chunk.ndim == 3 and 1 <= chunk.shape[2] <= 4) or chunk.size == 0:
        return chunk
    if chunk.flags.f_contiguous and not chunk.flags.c_contiguous:
        chunk = chunk.T
    chunk = numpy.ascontiguousarray(chunk)
    colours = chunk.shape[-1] if chunk.ndim >= 4 and chunk.shape[-1] <= 4 else 0
    row = chunk.shape[-2] * colours if colours else chunk.shape[-1]
    rows = _stacked_rows(chunk.size // row, row)
    return chunk.reshape((rows, -1, colours) if colours else (rows, -1))


def _coded_image(chunk):
    """The C-ordered image array whose bytes the file holds (the layouts of the
    module's table): the chunk, a view of its memory, or its C-ordered copy."""
    if chunk.flags.c_contiguous or not chunk.flags.f_contiguous:
        return chunk  # tovra.encode copies a strided chunk into C order
    planes = chunk.T  # C-ordered: (W, H) or (C, W, H)
    if planes.ndim == 2:
        return planes
    channels, width, height = planes.shape
    return planes.reshape(_stacked_rows(channels * width, height), -1)


def _stacked_rows(rows, columns):
    """Rows of the gray image that stacks the planes' rows: all of them, or,
    past 65535, as few as fit with whole groups of rows side by side."""
    for group in range(1, rows + 1):
        if rows % group == 0 and rows // group <= _MAX_SIDE:
            if group * columns > _MAX_SIDE:
                break
            return rows // group
    raise ValueError(f"its planes of {rows} rows of {columns} samples make no image of sides "
                     f"up to {_MAX_SIDE}")


def _check_limit(image, max_pixels):
    pixels = image.shape[0] * image.shape[1]
    if max_pixels is not None and pixels > max_pixels:
        error = tovra.Error(f"tovra codec: the chunk's image of {pixels} pixels is past "
                            f"max_pixels={max_pixels}, so it could not be decoded; give the "
                            f"codec a larger max_pixels")
        error.status = _LIMIT_EXCEEDED
        raise error


def _chunk_error(chunk, error):
    return ValueError(f"tovra codec: cannot code a chunk of shape {chunk.shape} and dtype "
                      f"{chunk.dtype}: {error}")


def _target_array(out):
    """out= as a numpy array; TypeError for an array of objects, as numcodecs raises."""
    target = out if isinstance(out, numpy.ndarray) else numpy.asarray(memoryview(out))
    if target.dtype == object:
        raise TypeError("tovra codec: cannot decode into an array of objects")
    return target


def _flat_bytes(target):
    """A flat uint8 view of a contiguous array's memory, in the order it is held."""
    return target.reshape(-1, order="A").view(numpy.uint8)


register_codec(Tovra)
