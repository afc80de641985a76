"""`tovra info --json` parsed back: the document agrees with the file and with itself."""
import json
import os
import random
import subprocess
import sys
import tempfile

TOVRA = sys.argv[1]


def write_image(path, width, height):
    rng = random.Random(7)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            if x < 200:  # flat: single-symbol chunks
                pixels += bytes((90, 90, 90))
            elif y < 200:  # noise
                pixels += bytes(rng.randrange(256) for _ in range(3))
            else:  # a gradient
                pixels += bytes(((x + y) % 256, x % 256, y % 256))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels))


def check_document(doc, path, width, height):
    assert len(doc["files"]) == 1, doc
    entry = doc["files"][0]
    assert entry["file"] == path
    assert entry["header"] == {"magic": "P6", "width": width, "height": height, "channels": 3}
    assert entry["bytes"] == os.path.getsize(path)
    assert 17 + sum(4 + s["bytes"] for s in entry["strips"]) == entry["bytes"]
    assert sum(s["rows"] for s in entry["strips"]) == height
    counts = {"stored": 0, "single-symbol": 0, "entropy-coded": 0}
    modes = {}
    for strip in entry["strips"]:
        assert sum(t["columns"] for t in strip["tiles"]) == width
        assert sum(c["bytes"] for t in strip["tiles"] for c in t["chunks"]) == strip["bytes"]
        for tile in strip["tiles"]:
            assert len(tile["chunks"]) == 3
            assert [c["plane"] for c in tile["chunks"]] == tile["planes"].split(", ")
            modes[str(tile["colour_mode"])] = modes.get(str(tile["colour_mode"]), 0) + 1
            for chunk in tile["chunks"]:
                counts[chunk["stream_mode"]] += 1
                assert chunk["predictor"] in ("med", "mean3", "average", "zero")
                assert chunk["symbol_bits"] in (8, 16)
    summary = entry["summary"]
    assert counts["single-symbol"] > 0 and counts["entropy-coded"] > 0, counts
    assert summary["stored_chunks"] == counts["stored"]
    assert summary["single_symbol_chunks"] == counts["single-symbol"]
    assert summary["entropy_chunks"] == counts["entropy-coded"]
    assert summary["chunks"] == sum(counts.values())
    assert summary["tiles_per_colour_mode"] == modes
    assert abs(summary["bits_per_pixel"] - 8 * entry["bytes"] / (width * height)) < 1e-3


def main():
    with tempfile.TemporaryDirectory() as tmp:
        image, packed = os.path.join(tmp, "a\"b.ppm"), os.path.join(tmp, "a\"b.tvr")
        write_image(image, 420, 330)
        # Layout 1: the 17-byte header and strips that the sums below walk.
        subprocess.run([TOVRA, "encode", "--layout", "1", image], check=True)
        run = subprocess.run([TOVRA, "info", "--json", "--tiles", packed], capture_output=True,
                             check=True)
        listed = json.loads(run.stdout)
        check_document(listed, packed, 420, 330)
        # Without --tiles: the same document less the strips.
        run = subprocess.run([TOVRA, "info", "--json", packed], capture_output=True, check=True)
        del listed["files"][0]["strips"]
        assert json.loads(run.stdout) == listed, run.stdout

        damaged = os.path.join(tmp, "damaged.tvr")
        with open(packed, "rb") as f, open(damaged, "wb") as g:
            g.write(f.read()[:-3])
        run = subprocess.run([TOVRA, "info", "--json", damaged], capture_output=True)
        assert run.returncode == 1, run
        doc = json.loads(run.stdout)
        assert doc["files"] == [{"file": damaged, "error": "TOVRA file is truncated"}], doc
    print("info --json: ok")


main()
