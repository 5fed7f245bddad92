#!/usr/bin/env python3
"""tonalign.compare on two int16 arrays in memory against tonalign-report on
the same samples as files, alternated for ROUNDS rounds; and how much the
process grows beyond the arrays (no copy of an array may be made).
Usage: python_arrays.py MODULE_DIR REPORT REF.pcm REC.pcm ROUNDS"""
import resource
import statistics
import subprocess
import sys
import time

module_dir, report, ref_path, rec_path, rounds = sys.argv[1:6]
sys.path.insert(0, module_dir)
import numpy as np  # noqa: E402
import tonalign  # noqa: E402

ref = np.fromfile(ref_path, dtype="<i2")
rec = np.fromfile(rec_path, dtype="<i2")
criteria = (1, -6.0, -40.0, 1000)
tonalign.compare(ref, rec, *criteria)  # warm-up
grown_from = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
ratios, arrays, files = [], [], []
for _ in range(int(rounds)):
    start = time.perf_counter()
    tonalign.compare(ref, rec, *criteria)
    arrays.append(time.perf_counter() - start)
    start = time.perf_counter()
    subprocess.run([report, ref_path, rec_path, *map(str, criteria)], stdout=subprocess.DEVNULL)
    files.append(time.perf_counter() - start)
    ratios.append(arrays[-1] / files[-1])
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - grown_from) / 1024
print(f"  arrays           median {statistics.median(arrays) * 1000:.1f} ms")
print(f"  report-on-files  median {statistics.median(files) * 1000:.1f} ms")
print(f"  arrays / report-on-files = {statistics.median(ratios):.2f}")
print(f"  peak resident memory grew by {grown:.1f} MiB beyond the arrays")
