"""Outside check of a secret folder's keys: opens a node's name inside the folder from what the
service stores, with the keys derived from the folder's name and password.

Arguments (hex where bytes): name, password, the folder's protected secret key, the node's
wrapped key, the node's attributes blob, the name to find, and a key that must not open it.
Prints one line per check."""
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.keywrap import InvalidUnwrap, aes_key_unwrap

LABEL = b" ___QWMZTKA_PLUDOF___ "


def password_key(name, password):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA512(), length=64,
                     salt=name.lower().encode() + LABEL, iterations=150000)
    return kdf.derive(password.encode())[32:]


def node_name(wrapping, protected, wrapped, blob, wanted):
    try:
        secret = aes_key_unwrap(wrapping, protected)
        key = aes_key_unwrap(secret, wrapped)
    except InvalidUnwrap:
        return "refused"
    plain = AESGCM(key).decrypt(blob[:12], blob[12:], None)
    return "ok" if wanted in plain else "name missing"


def main():
    name, password = sys.argv[1], sys.argv[2]
    protected, wrapped, blob, wanted, other = (bytes.fromhex(a) for a in sys.argv[3:8])
    print("derived:", node_name(password_key(name, password), protected, wrapped, blob, wanted))
    print("wrong password:",
          node_name(password_key(name, password + "x"), protected, wrapped, blob, wanted))
    try:
        aes_key_unwrap(other, wrapped)
        print("other key: opened")
    except InvalidUnwrap:
        print("other key: refused")


main()
