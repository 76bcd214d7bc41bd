#!/usr/bin/env python3
"""Outside authority for encrypted node attributes: python3-cryptography's AESGCM for the blob
(12-byte nonce, ciphertext, 16-byte tag) and flatc with our schema for the flatbuffer inside.
Texts travel as hex so that any JSON survives the shell.

  attributes_oracle.py open <key> <schema> (<blob hex> <expected json hex>)...
      one line per blob: "ok" when flatc decodes the opened blob to the expected JSON,
      else the decoded JSON (or the failure)
  attributes_oracle.py seal <key> <schema> (<json hex>)...
      one line per JSON: the blob hex of the flatbuffer flatc builds from it
"""
import json
import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def flatc(folder, schema, *arguments):
    subprocess.run(["flatc", "--no-warnings", "-o", folder, *arguments[:-1], schema, *arguments[-1]],
                   check=True, capture_output=True)


def open_blobs(key, schema, pairs):
    with tempfile.TemporaryDirectory() as folder:
        for index in range(0, len(pairs), 2):
            blob, expected = bytes.fromhex(pairs[index]), json.loads(bytes.fromhex(pairs[index + 1]))
            try:
                plain = key.decrypt(blob[:12], blob[12:], None)
            except Exception as failure:  # the tag does not verify
                print("cannot open:", type(failure).__name__)
                continue
            binary = os.path.join(folder, "a%d.bin" % index)
            with open(binary, "wb") as out:
                out.write(plain)
            flatc(folder, schema, "--json", "--strict-json", "--raw-binary", ["--", binary])
            with open(os.path.join(folder, "a%d.json" % index)) as decoded:
                text = json.load(decoded)
            print("ok" if text == expected else json.dumps(text, sort_keys=True))


def seal(key, schema, texts):
    with tempfile.TemporaryDirectory() as folder:
        for index, text in enumerate(texts):
            source = os.path.join(folder, "a%d.json" % index)
            with open(source, "wb") as out:
                out.write(bytes.fromhex(text))
            flatc(folder, schema, "--binary", [source])
            with open(os.path.join(folder, "a%d.bin" % index), "rb") as binary:
                plain = binary.read()
            nonce = bytes([index]) * 12
            print((nonce + key.encrypt(nonce, plain, None)).hex())


if __name__ == "__main__":
    command, key, schema, rest = sys.argv[1], AESGCM(bytes.fromhex(sys.argv[2])), sys.argv[3], sys.argv[4:]
    open_blobs(key, schema, rest) if command == "open" else seal(key, schema, rest)
