#!/usr/bin/env python3
"""Outside authority for the node cache's key hierarchy: builds, with python3-cryptography
(RFC 3394 key wrap, AES-256-GCM), hashlib (keyed BLAKE2b-160) and flatc with our attributes
schema, an encrypted node tree as the server would send it, and prints one record a line:

  key <name> <hex>
  fs <id> <type> <crypto> <node key hex> <file system key hex or ->
  node|public <id> <parent> <type> <fs> <size> <child key> <node key> <attributes>
       <fingerprint> <expected name hex>          (absent fields are "-")

  node_tree_fixture.py tree <NodeAttributes.fbs>
      the account tree: drive, folders and files, a secret folder, damaged nodes, and a
      share-link listing whose child keys are wrapped under the link key
  node_tree_fixture.py open <key hex> <wrapped key hex>...
      each key unwrapped ("-" when the integrity check fails)
  node_tree_fixture.py attributes <NodeAttributes.fbs> <key hex> <blob hex>
      the blob opened and decoded by flatc, as sorted JSON
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.keywrap import InvalidUnwrap, aes_key_unwrap, aes_key_wrap

SHIFT = 15


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def flatc_binary(schema, document):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "a.json")
        with open(source, "w") as out:
            json.dump(document, out)
        subprocess.run(["flatc", "--no-warnings", "-o", folder, "--binary", schema, source],
                       check=True, capture_output=True)
        with open(os.path.join(folder, "a.bin"), "rb") as binary:
            return binary.read()


def seal(schema, key, document):
    nonce = os.urandom(12)
    return nonce + AESGCM(key).encrypt(nonce, flatc_binary(schema, document), None)


def hexor(value):
    return value.hex() if value else "-"


def tree(schema):
    master, fingerprint_key, password, link = (os.urandom(32) for _ in range(4))
    for name, value in (("master", master), ("fingerprint", fingerprint_key),
                        ("password", password), ("link", link)):
        print("key", name, value.hex())

    def fs(node_id, kind, node_key, fs_key, wrap_key, fs_wrap_key=None):
        wrapped_fs = aes_key_wrap(fs_wrap_key or wrap_key, fs_key) if fs_key else None
        print("fs", node_id << SHIFT, kind, 0, aes_key_wrap(wrap_key, node_key).hex(), hexor(wrapped_fs))

    def node(kind, node_id, parent, node_type, filesystem, child_key=None, node_key=None,
             attributes=None, fingerprint=None, size=0, name=None):
        print(kind, node_id, parent, node_type, filesystem, size, hexor(child_key), hexor(node_key),
              hexor(attributes), hexor(fingerprint), name.encode().hex() if name else "-")

    # The cloud drive (root 1) and its file system with a file system key of its own.
    drive_fs_node_key, drive_fs_key, drive_key = (os.urandom(32) for _ in range(3))
    fs(1, 0, drive_fs_node_key, drive_fs_key, master)
    drive_fs = 1 << SHIFT
    node("node", 1, 0, 0, drive_fs, child_key=aes_key_wrap(xor(master, drive_fs_key), drive_key))

    def child(node_id, parent_key, node_type, name, document=None, size=0, **extra):
        key = os.urandom(32)
        document = document if document is not None else {"name": name}
        node("node", node_id, extra.pop("parent"), node_type, extra.pop("filesystem", drive_fs),
             child_key=extra.pop("child_key", aes_key_wrap(xor(parent_key, drive_fs_key), key)),
             attributes=extra.pop("attributes", None) or seal(schema, key, document), size=size,
             name=name, **extra)
        return key

    docs_key = child(10, drive_key, 21, "Documents", parent=1,
                     document={"name": "Documents", "modificationTime": 1700000000,
                               "extended_type": "FolderAttributes", "extended": {}})
    sparse, full = os.urandom(16), os.urandom(32)
    keyed = hashlib.blake2b(sparse, digest_size=20, key=fingerprint_key).digest()
    child(11, docs_key, 20, "report \u00fc 2026.pdf", parent=10, size=1234, fingerprint=keyed,
          document={"name": "report \u00fc 2026.pdf", "sparseHash": list(sparse),
                    "fullHash": list(full), "modificationTime": 1700000123,
                    "extended_type": "FileAttributes", "extended": {}})
    # A wrong fingerprint is only logged: the file is stored with its name.
    child(12, docs_key, 20, "bad fingerprint.txt", parent=10, size=5, fingerprint=bytes(20),
          document={"name": "bad fingerprint.txt", "sparseHash": list(sparse)})
    # Damaged attributes (one flipped byte): stored without a name of its own.
    key13 = os.urandom(32)
    damaged = bytearray(seal(schema, key13, {"name": "never seen"}))
    damaged[20] ^= 0x40
    node("node", 13, 1, 21, drive_fs, child_key=aes_key_wrap(xor(drive_key, drive_fs_key), key13),
         attributes=bytes(damaged))
    # Attributes without a name: they open, but the node owns no name.
    child(14, drive_key, 21, None, parent=1, document={"modificationTime": 5})
    # A child key that does not unwrap, rescued by the node key under the master key.
    key15 = os.urandom(32)
    node("node", 15, 1, 21, drive_fs, child_key=os.urandom(40), node_key=aes_key_wrap(master, key15),
         attributes=seal(schema, key15, {"name": "Rescued"}), name="Rescued")
    # A file system whose file system key does not unwrap: left out of the cache.
    fs(9, 0, os.urandom(32), os.urandom(32), master, fs_wrap_key=os.urandom(32))

    # A secret folder: its file system's node key under the password key, its file system key
    # under that node key; the root's child key under both XORed.
    secret_node_key, secret_fs_key, secret_root_key = (os.urandom(32) for _ in range(3))
    fs(6, 6, secret_node_key, secret_fs_key, password, fs_wrap_key=secret_node_key)
    secret_fs = 6 << SHIFT
    node("node", 6, 0, 6, secret_fs,
         child_key=aes_key_wrap(xor(secret_node_key, secret_fs_key), secret_root_key),
         attributes=seal(schema, secret_root_key, {"name": "Diary"}), name="Diary")
    key60 = os.urandom(32)
    node("node", 60, 6, 21, secret_fs,
         child_key=aes_key_wrap(xor(secret_root_key, secret_fs_key), key60),
         attributes=seal(schema, key60, {"name": "Private"}), name="Private")

    # A share link's listing: every child key wrapped directly under the link key.
    for node_id, parent, node_type, name in ((100, 0, 21, "Shared album"),
                                             (101, 100, 20, "photo 01.jpg"),
                                             (102, 100, 21, "More")):
        key = os.urandom(32)
        node("public", node_id, parent, node_type, 0, child_key=aes_key_wrap(link, key),
             attributes=seal(schema, key, {"name": name}), name=name)


def open_keys(key, wrapped):
    for item in wrapped:
        try:
            print(aes_key_unwrap(bytes.fromhex(key), bytes.fromhex(item)).hex())
        except InvalidUnwrap:
            print("-")


def attributes(schema, key, blob):
    blob = bytes.fromhex(blob)
    plain = AESGCM(bytes.fromhex(key)).decrypt(blob[:12], blob[12:], None)
    with tempfile.TemporaryDirectory() as folder:
        binary = os.path.join(folder, "a.bin")
        with open(binary, "wb") as out:
            out.write(plain)
        subprocess.run(["flatc", "--no-warnings", "-o", folder, "--json", "--strict-json",
                        "--raw-binary", schema, "--", binary], check=True, capture_output=True)
        with open(os.path.join(folder, "a.json")) as decoded:
            print(json.dumps(json.load(decoded), sort_keys=True))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "tree":
        tree(sys.argv[2])
    elif command == "open":
        open_keys(sys.argv[2], sys.argv[3:])
    else:
        attributes(sys.argv[2], sys.argv[3], sys.argv[4])
