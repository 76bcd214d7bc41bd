#!/usr/bin/env python3
"""Opens what a client sent to create an account with python3-cryptography, as an outside check
of the key hierarchy.

  account_oracle.py EMAIL PASSWORD AUTH USERKEY PUBLICKEY PRIVATEKEY ACCOUNTKEY ACCOUNTPUBLICKEY
                    ACCOUNTPRIVATEKEY FINGERPRINTKEY          (byte fields in hex)

Prints "ok MASTER ACCOUNT FINGERPRINT" (the unwrapped keys in hex) or fails with a message.
"""
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap, aes_key_unwrap_with_padding


def unwrap(kek, wrapped):
    try:
        return aes_key_unwrap(kek, wrapped)
    except Exception:
        return aes_key_unwrap_with_padding(kek, wrapped)


def open_private_key(blob, key, public_der, name):
    # nonce (12), AES-256-GCM ciphertext, tag (16)
    der = AESGCM(key).decrypt(blob[:12], blob[12:], None)
    private = serialization.load_der_private_key(der, password=None)
    public = private.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    if public != public_der:
        sys.exit(name + ": the private key does not belong to the public key sent")


def main():
    email, password = sys.argv[1], sys.argv[2]
    (auth, user_key, public_key, private_key, account_key, account_public_key, account_private_key,
     fingerprint_key) = (bytes.fromhex(h) for h in sys.argv[3:11])
    # Only A to Z are lowered, whatever the locale.
    salt = "".join(c.lower() if "A" <= c <= "Z" else c for c in email) + " ___QWMZTKA___ "
    derived = PBKDF2HMAC(hashes.SHA512(), 64, salt.encode(), 150000).derive(password.encode())
    if derived[:32] != auth:
        sys.exit("auth is not the first half of PBKDF2-HMAC-SHA512")
    master = unwrap(derived[32:], user_key)
    open_private_key(private_key, master, public_key, "user")
    account = unwrap(master, account_key)
    open_private_key(account_private_key, account, account_public_key, "account")
    fingerprint = unwrap(account, fingerprint_key)
    if len(master) != 32 or len(account) != 32 or len(fingerprint) != 32:
        sys.exit("a key is not 32 bytes long")
    print("ok", master.hex(), account.hex(), fingerprint.hex())


main()
