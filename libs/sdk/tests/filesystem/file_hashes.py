#!/usr/bin/env python3
"""Recomputes a file's content hashes with hashlib, as an oracle for the file layer.

Full hash: BLAKE2b-256 over the BLAKE2b-256 digests of all 1 MiB blocks. Sparse hash (files of
more than 32 blocks only): BLAKE2b-256 over the digests of blocks floor(i * (n - 1) / 31),
i = 0..31. Prints the two hashes in hex ("-" for an absent one).
"""
import hashlib
import sys

BLOCK = 1 << 20
SAMPLES = 32


def digest(data):
    return hashlib.blake2b(data, digest_size=32).digest()


def main(path):
    digests = []
    with open(path, "rb") as f:
        while True:
            block = f.read(BLOCK)
            if not block:
                break
            digests.append(digest(block))
    n = len(digests)
    full = digest(b"".join(digests)).hex() if n else "-"
    sparse = "-"
    if n > SAMPLES:
        picked = [digests[i * (n - 1) // (SAMPLES - 1)] for i in range(SAMPLES)]
        sparse = digest(b"".join(picked)).hex()
    print(full, sparse)


if __name__ == "__main__":
    main(sys.argv[1])
