#!/usr/bin/python3
"""Collects real deep images from Debian packages into 16-bit PGM/PPM/PAM files.

  DICOM: python3-pydicom's test files (CT, MR, RT dose, 16-bit RGB), int16
         data offset by 32768 (a bijection) where the pixels are signed;
  FITS:  python3-astropy's test data, integer images of 16 bits (BZERO
         applied the same way);
  PNG:   16-bit PNGs under /usr/share (python3-png), gray and colour, alpha kept.

Each file keeps the smallest maxval 2^b - 1 (b >= 9) that holds its samples.
Usage: deep_corpus.py OUTPUT_DIR
"""
import glob
import os
import sys

import numpy as np


def maxval_of(a):
    bits = max(9, int(a.max()).bit_length())
    return (1 << bits) - 1


def write_pnm(path, a):
    a = np.ascontiguousarray(a.astype('>u2'))
    h, w = a.shape[:2]
    c = 1 if a.ndim == 2 else a.shape[2]
    m = maxval_of(a.astype(np.uint32))
    if c in (1, 3):
        head = b'P5' if c == 1 else b'P6'
        header = head + b'\n%d %d\n%d\n' % (w, h, m)
    else:
        kind = b'GRAYSCALE_ALPHA' if c == 2 else b'RGB_ALPHA'
        header = b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (
            w, h, c, m, kind)
    with open(path, 'wb') as f:
        f.write(header + a.tobytes())


def as_unsigned(a):
    if a.dtype.kind == 'i':
        return (a.astype(np.int32) + 32768).astype(np.uint16)
    return a.astype(np.uint16)


def dicom_images(out):
    import pydicom
    files = glob.glob('/usr/lib/python3/dist-packages/pydicom/data/test_files/*.dcm')
    seen = set()
    for path in sorted(files):
        try:
            ds = pydicom.dcmread(path)
            if ds.get('BitsAllocated') != 16:
                continue
            a = ds.pixel_array
        except Exception:
            continue
        if a.ndim == 3 and a.shape[-1] != 3:
            a = a[0]
        if a.ndim == 4:
            a = a[0]
        if min(a.shape[:2]) < 32:
            continue
        key = a.tobytes()[:4096] + bytes(str(a.shape), 'ascii')
        if key in seen:
            continue
        seen.add(key)
        write_pnm(os.path.join(out, 'dicom_' + os.path.basename(path)[:-4] +
                               ('.ppm' if a.ndim == 3 else '.pgm')), as_unsigned(a))


def fits_images(out):
    from astropy.io import fits
    files = glob.glob('/usr/lib/python3/dist-packages/astropy/**/*.fits', recursive=True)
    for path in sorted(files):
        try:
            with fits.open(path, do_not_scale_image_data=True) as hdus:
                for i, hdu in enumerate(hdus):
                    if not isinstance(hdu, (fits.PrimaryHDU, fits.ImageHDU, fits.CompImageHDU)):
                        continue
                    if hdu.header.get('BITPIX') != 16 or hdu.data is None:
                        continue
                    a = np.asarray(hdu.data)
                    while a.ndim > 2:
                        a = a[0]
                    if a.ndim != 2 or min(a.shape) < 32:
                        continue
                    write_pnm(os.path.join(out, 'fits_%s_%d.pgm' % (
                        os.path.basename(path)[:-5], i)), as_unsigned(a))
        except Exception:
            continue


def png_images(out, limit=40):
    import png
    count = 0
    for path in sorted(glob.glob('/usr/share/**/*.png', recursive=True)):
        try:
            with open(path, 'rb') as f:
                if f.read(25)[24] != 16:
                    continue
            r = png.Reader(filename=path)
            w, h, rows, info = r.asDirect()
            if min(w, h) < 32:
                continue
            planes = info['planes']
            a = np.vstack([np.asarray(row, dtype=np.uint16) for row in rows]).reshape(h, w, planes)
        except Exception:
            continue
        name = 'png_%02d_%s' % (count, os.path.basename(path)[:-4])
        ext = {1: '.pgm', 3: '.ppm'}.get(planes, '.pam')
        write_pnm(os.path.join(out, name + ext), a[:, :, 0] if planes == 1 else a)
        count += 1
        if count == limit:
            break


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    dicom_images(out)
    fits_images(out)
    png_images(out)


if __name__ == '__main__':
    main()
