"""Pillow plugin: after `import tovra.pillow`, Image.open reads .tvr files
(modes L and RGB) and Image.save writes them.

    import tovra.pillow
    from PIL import Image
    Image.open("photo.png").save("photo.tvr")
    Image.open("photo.tvr").load()

Opening reads the 17-byte header only; the image is decoded on load().
Saving takes the threads= option of tovra.encode.
"""
import numpy
from PIL import Image, ImageFile

import tovra

FORMAT = "TOVRA"
_MODES = {1: "L", 3: "RGB"}


def _accept(prefix):
    return prefix[: len(tovra.SIGNATURE)] == tovra.SIGNATURE


class TovraImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "TOVRA lossless image"

    def _open(self):
        try:
            info = tovra.read_info(self.fp.read(17))
        except tovra.Error as error:
            raise SyntaxError(str(error)) from None  # Pillow's "not this format"
        self._size = (info.width, info.height)
        if hasattr(self, "_mode"):  # Pillow 10.1 and later
            self._mode = _MODES[info.channels]
        else:
            self.mode = _MODES[info.channels]
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class TovraDecoder(ImageFile.PyDecoder):
    _pulls_fd = True  # the whole file is decoded at once

    def decode(self, buffer):
        samples = tovra.decode(self.fd.read())
        self.set_as_raw(samples.tobytes())
        return -1, 0


def _save(image, fp, filename):
    if image.mode not in _MODES.values():
        raise OSError(f"cannot write mode {image.mode} as {FORMAT} (only L and RGB)")
    threads = image.encoderinfo.get("threads", 1)
    fp.write(tovra.encode(numpy.asarray(image), threads=threads))


Image.register_open(FORMAT, TovraImageFile, _accept)
Image.register_decoder(FORMAT, TovraDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, tovra.EXTENSION)
Image.register_mime(FORMAT, "image/x-tovra")
