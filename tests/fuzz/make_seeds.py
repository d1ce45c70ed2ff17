#!/usr/bin/python3
"""Seed corpora for the model-format fuzz targets, from the checkpoint fixtures.

Usage: make_seeds.py OUTDIR
Makes OUTDIR/fuzz_checkpoint and OUTDIR/fuzz_stored_zip (small .pth files) and
OUTDIR/fuzz_pickle (their pickle streams).
"""
import os
import shutil
import subprocess
import sys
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
