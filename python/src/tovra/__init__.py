"""TOVRA: lossless compression of 8-bit and deep (9- to 16-bit) images.

    import numpy, tovra
    data = tovra.encode(image)          # uint8 or uint16 array (H, W) or (H, W, C) -> bytes
    data = tovra.encode(ct, maxval=4095)  # uint16 samples of 12 bits: the maxval kept
    image = tovra.decode(data)          # bytes -> uint8 or uint16 array (at most 2**28 pixels
                                        # unless told)
    tovra.read_info(data)               # Info(width, height, channels), header only;
                                        # .bits_per_sample and .maxval beside
    data = tovra.encode(image, layout=2, icc_profile=profile, exif=exif, xmp=packet)
    tovra.read_metadata(data)           # Metadata(icc_profile, exif, xmp), header only

Both codings release the GIL, so threads of one process code images in
parallel; `threads` lets one call use several cores itself (0: one per
CPU the process may use, within its CPU quota). The bytes never depend on the thread count. Failures of the
library raise tovra.Error (a ValueError) with the library's message, memory
that cannot be had for an image included. tovra.pillow is the Pillow plugin,
tovra.numcodecs the codec for Zarr arrays.
"""
from collections import namedtuple

import numpy

from ._tovra import Error, version
from . import _tovra

__all__ = ["Error", "Info", "Metadata", "decode", "encode", "read_info", "read_metadata",
           "version", "SIGNATURE", "EXTENSION", "DEFAULT_MAX_PIXELS"]
__version__ = version()

class Info(namedtuple("Info", "width height channels")):
    """An image's size: width and height in pixels, channels 1 (gray), 2 (gray and
    alpha), 3 (RGB) or 4 (RGBA); beside the tuple, bits_per_sample (8, or 9..16
    for uint16 samples) and maxval (the largest sample: 255, or the file's)."""
    bits_per_sample = 8
    maxval = 255

Metadata = namedtuple("Metadata", "icc_profile exif xmp")
Metadata.__doc__ = """An image's metadata blocks, each bytes or None when absent: the ICC
profile as an ICC file holds it, EXIF from its b"II" or b"MM" byte-order mark on
(a PNG eXIf chunk's payload), the XMP packet as UTF-8."""

SIGNATURE = b"TOVRA 0.7.2"  # the first 11 bytes of every file (the format's, not the version)
EXTENSION = ".tvr"
# The width x height decode accepts unless told otherwise: 16384 x 16384, 1 GiB
# of RGBA, where a valid file of a few hundred kilobytes can claim 65535 x 65535.
DEFAULT_MAX_PIXELS = 1 << 28
_IMAGE_TOO_LARGE, _INVALID_IMAGE = 3, 12  # TOVRA_IMAGE_TOO_LARGE, TOVRA_INVALID_IMAGE


def _threads(threads):
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
        raise ValueError(f"threads must be a whole number 0 or more, not {threads!r}")
    return threads


def _layout(layout):
    if isinstance(layout, bool) or not isinstance(layout, int) or layout not in (1, 2):
        raise ValueError(f"layout must be 1 or 2, not {layout!r}")
    return layout


def _max_pixels(max_pixels):
    if max_pixels is None:
        return 0
    if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 1:
        raise ValueError(f"max_pixels must be a whole number 1 or more, or None for no limit, "
                         f"not {max_pixels!r}")
    return max_pixels


def _image_channels(array):
    """The channels of the image `array` holds, as encode takes it; raises
    TypeError for anything but a numpy array of uint8 or uint16 samples (of
    either byte order) and ValueError for a shape other than (H, W) or (H, W, C)
    with C 1..4."""
    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"tovra.encode takes a numpy array, not {type(array).__name__}")
    if array.dtype != numpy.uint8 and array.dtype.newbyteorder("=") != numpy.uint16:
        raise TypeError(f"tovra.encode takes uint8 or uint16 samples, not {array.dtype}")
    if array.ndim == 2:
        return 1
    if array.ndim == 3 and 1 <= array.shape[2] <= 4:
        return array.shape[2]
    raise ValueError(f"tovra.encode takes an array of shape (H, W) or (H, W, C) with C "
                     f"1..4, not {array.shape}")


def _depth(array, maxval):
    """(bits per sample, maxval) of the samples: 8 for uint8; for uint16 the
    bits maxval needs (9..16; 65535 when None)."""
    if array.dtype == numpy.uint8:
        if maxval is not None:
            raise ValueError("maxval is for uint16 samples; uint8 samples reach 255")
        return 8, 0
    if maxval is None:
        maxval = 65535
    if isinstance(maxval, bool) or not isinstance(maxval, int) or not 256 <= maxval <= 65535:
        raise ValueError(f"maxval must be a whole number 256..65535, not {maxval!r}")
    return maxval.bit_length(), maxval


def _block(name, value):
    """A metadata block as encode takes it: None, or bytes-like (str for xmp,
    as UTF-8); empty is None."""
    if value is None:
        return None
    if name == "xmp" and isinstance(value, str):
        value = value.encode("utf-8")
    try:
        value = bytes(memoryview(value))
    except TypeError:
        raise TypeError(f"{name} must be bytes-like or None, not {type(value).__name__}") from None
    return value or None


def encode(array, threads=1, maxval=None, layout=2, icc_profile=None, exif=None, xmp=None):
    """Compresses a uint8 or uint16 array of shape (H, W) or (H, W, 1) (gray),
    (H, W, 2) (gray, alpha), (H, W, 3) (R, G, B) or (H, W, 4) (R, G, B, alpha)
    into the bytes of a complete file. uint16 samples (either byte order) are
    kept exactly with `maxval`, their largest allowed value (256..65535,
    default 65535), which the file records and decode gives back; a sample
    above it raises tovra.Error. Any strides are taken; width and height must
    lie in 1..65535. `layout` 2, the default, writes the newest, smallest
    layout (coding tools and a checksum of the samples, read by this library
    from this version on); 1, the layout every TOVRA reader takes, byte for
    byte, for readers of older files. Deep samples are always layout 2.

    icc_profile, exif and xmp (bytes-like, xmp also str; None or empty for
    none) go into a layout 2 file's header as they are, for read_metadata to
    give back: the ICC profile, EXIF from its b"II"/b"MM" mark on (a leading
    b"Exif\\0\\0", as JPEG and Pillow carry it, is taken off), the XMP packet.
    Layout 1 holds none: given one, encode raises tovra.Error
    (METADATA_NOT_HELD)."""
    exif = _block("exif", exif)
    if exif is not None and exif.startswith(b"Exif\0\0"):
        exif = exif[6:] or None
    channels = _image_channels(array)
    height, width = array.shape[:2]
    bits, maxval = _depth(array, maxval)
    samples = numpy.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))
    try:
        return _tovra.encode(samples, width, height, channels, bits, maxval, _threads(threads),
                             _layout(layout), _block("icc_profile", icc_profile), exif,
                             _block("xmp", xmp))
    except Error as error:
        if error.status not in (_IMAGE_TOO_LARGE, _INVALID_IMAGE):
            raise
        sized = Error(f"{error} (the array is {width} wide and {height} high)")
        sized.status = error.status
        raise sized from None


def decode(data, threads=1, max_pixels=DEFAULT_MAX_PIXELS, canonical=False):
    """Decompresses the bytes of a complete file (any bytes-like object) into
    a new array of shape (H, W) (gray) or (H, W, C): C = 2 gray and alpha,
    3 R, G, B, 4 R, G, B, alpha; uint8, or uint16 for a file of deep samples
    (read_info(data).maxval gives their maxval). An image whose width x height exceeds
    max_pixels (None: no limit) raises tovra.Error (status LIMIT_EXCEEDED)
    from the header, before anything is allocated. Memory is taken only for
    the strips the file holds, so that a file claiming more than it holds
    raises tovra.Error (TRUNCATED_FILE), not a failure to allocate. With
    canonical=True a file that is not the encoder's own coding of the image
    it decodes to raises tovra.Error (NOT_CANONICAL), at about the cost of
    an encode."""
    return _tovra.decode(data, _threads(threads), _max_pixels(max_pixels), bool(canonical))


def read_metadata(data):
    """The file's ICC profile, EXIF and XMP (a Metadata of bytes, None for each
    absent; all None for layout 1) from its header, without decoding: `data`
    may be the file or its first bytes, as long as they hold the header."""
    return Metadata(*_tovra.read_metadata(data))


def read_info(data):
    """The image's size, bits per sample and maxval from the file header,
    without decoding."""
    width, height, channels, bits, maxval = _tovra.read_info(data)
    info = Info(width, height, channels)
    info.bits_per_sample, info.maxval = bits, maxval
    return info
