#!/usr/bin/env python3
"""Runs a benchmark binary once briefly with CSV output and reads the table back.

    check_csv.py BINARY [ARGUMENT...]

Fails when the binary does not end normally, when fewer than two benchmarks ran, when a row has
other columns than the header, or when a benchmark reports an error.
"""
import csv
import subprocess
import sys


def main():
    run = subprocess.run(
        [sys.argv[1], "--benchmark_format=csv", "--benchmark_min_time=0.000001", *sys.argv[2:]],
        capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"{sys.argv[1]} ended with {run.returncode}:\n{run.stderr}")
    rows = list(csv.reader(run.stdout.splitlines()))
    header, body = rows[0], rows[1:]
    if len(body) < 2:
        sys.exit(f"only {len(body)} benchmark(s) ran; the filter must leave two:\n{run.stdout}")
    for row in body:
        if len(row) != len(header):
            sys.exit(f"a row has {len(row)} columns, the header {len(header)}: {row}")
        record = dict(zip(header, row))
        if record["error_occurred"] not in ("", "false"):
            sys.exit(f"{record['name']}: {record['error_message']}")
    print(f"{len(body)} benchmarks, {len(header)} columns: ok")


main()
