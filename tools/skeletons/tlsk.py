"""Writing skeleton files (.tlsk): magic "TLSK1\\n", uint32 meta length, meta
JSON, uint32 entry count, manifest entries (uint16 + ONNX name, uint16 +
checkpoint key, uint8 dtype, uint8 rank, rank x int64 dims, -1 = any size),
then the template ModelProto without the manifest's weights. All integers
little-endian.
"""
import json
import os
import struct

FLOAT = 1  # ONNX element type code


def entry(onnx_name, key, dims, dtype=FLOAT):
    name, k = onnx_name.encode(), key.encode()
    data = struct.pack("<H", len(name)) + name + struct.pack("<H", len(k)) + k
    return data + struct.pack("<BB", dtype, len(dims)) + b"".join(struct.pack("<q", d) for d in dims)


def meta_text(version, sr, rate, block, dim, dynamic):
    """The meta object, keys always in this order so the bytes never vary."""
    return json.dumps({"version": version, "sr": sr, "sampleRate": rate, "block": block, "dim": dim,
                       "dynamic": dynamic})


def container(meta, entries, model_bytes):
    """A whole skeleton file from meta text, encoded entries and template bytes."""
    meta = meta.encode()
    return (b"TLSK1\n" + struct.pack("<I", len(meta)) + meta + struct.pack("<I", len(entries)) +
            b"".join(entries) + model_bytes)


def write(path, data):
    """Writes under a temporary name first, so a file is there only when complete."""
    tmp = f"{path}.tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
