#!/usr/bin/python3
"""Seed corpora for the model-format fuzz targets, from the checkpoint fixtures.

Usage: make_seeds.py OUTDIR
Makes OUTDIR/fuzz_checkpoint and OUTDIR/fuzz_stored_zip (small .pth files) and
OUTDIR/fuzz_pickle (their pickle streams); OUTDIR/fuzz_skeleton, fuzz_faiss_index
and fuzz_index_bank from the skeleton and faiss fixtures.
"""
import os
import shutil
import subprocess
import sys
import struct
import tempfile
import zipfile

out = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "fixtures", "make_checkpoints.py")
with tempfile.TemporaryDirectory() as made:
    subprocess.run([sys.executable, script, made], check=True)
    for name in ("fuzz_checkpoint", "fuzz_stored_zip", "fuzz_pickle"):
        os.makedirs(os.path.join(out, name), exist_ok=True)
    for file in sorted(os.listdir(made)):
        source = os.path.join(made, file)
        if not file.endswith(".pth") or os.path.getsize(source) > 64 * 1024:
            continue
        shutil.copy(source, os.path.join(out, "fuzz_checkpoint", file))
        shutil.copy(source, os.path.join(out, "fuzz_stored_zip", file))
        try:
            with zipfile.ZipFile(source) as z:
                for entry in z.namelist():
                    if entry.endswith("data.pkl"):
                        with open(os.path.join(out, "fuzz_pickle", file + ".pkl"), "wb") as f:
                            f.write(z.read(entry))
        except (zipfile.BadZipFile, NotImplementedError):
            pass

# Skeletons, faiss indexes and the banks made from them.
fixtures = os.path.join(here, "..", "fixtures")
with tempfile.TemporaryDirectory() as made:
    subprocess.run([sys.executable, os.path.join(fixtures, "make_skeletons.py"), made], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.join(fixtures, "make_faiss.py"), made], check=True,
                   stderr=subprocess.DEVNULL)
    for name in ("fuzz_skeleton", "fuzz_faiss_index", "fuzz_index_bank"):
        os.makedirs(os.path.join(out, name), exist_ok=True)
    for file in sorted(os.listdir(made)):
        source = os.path.join(made, file)
        if os.path.getsize(source) > 64 * 1024:
            continue
        if file.endswith(".tlsk"):
            shutil.copy(source, os.path.join(out, "fuzz_skeleton", file))
        elif file.endswith(".index"):
            shutil.copy(source, os.path.join(out, "fuzz_faiss_index", file))
        elif file.endswith(".expected.f32"):
            dim = {"small_l2.expected.f32": 4, "inner_product.expected.f32": 16}.get(file)
            if dim:
                with open(source, "rb") as f:
                    rows = f.read()
                with open(os.path.join(out, "fuzz_index_bank", file + ".tlib"), "wb") as f:
                    f.write(b"TLIB" + struct.pack("<IIQ", 1, dim, len(rows) // (4 * dim)) + rows)
