#!/usr/bin/env python3
"""Turns published vector files into keys and cases the crypto tests read, one per line, using
python3-cryptography as the outside authority for the key encodings.

  vectors.py oaep            KEY <pkcs8 der hex> / CASE <message hex> <ciphertext hex>
  vectors.py sigver <curve>  CASE <spki der hex> <message hex> <r||s hex> <P|F>
"""
import re
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

FOLDER = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/"


def oaep():
    # Labels followed by hex lines, as in pkcs-1v2-1d2-vec/oaep-vect.txt.
    fields, label = [], None
    for line in open(FOLDER + "RSA/pkcs-1v2-1d2-vec/oaep-vect.txt"):
        line = line.strip()
        match = re.match(r"# (.*):\s*$", line)
        if match:
            label = match.group(1)
            fields.append([label, ""])
        elif line and not line.startswith("#") and label is not None and re.fullmatch(r"[0-9a-f ]+", line):
            fields[-1][1] += line.replace(" ", "")
        elif not line or line.startswith("#"):
            label = None if line.startswith("#") else label
    key = {}
    for name, value in fields:
        if name == "Coefficient":
            numbers = rsa.RSAPrivateNumbers(
                p=int(key["Prime 1"], 16), q=int(key["Prime 2"], 16), d=int(key["Exponent"], 16),
                dmp1=int(key["Prime exponent 1"], 16), dmq1=int(key["Prime exponent 2"], 16),
                iqmp=int(value, 16),
                public_numbers=rsa.RSAPublicNumbers(int(key["Public exponent"], 16), int(key["Modulus"], 16)))
            der = numbers.private_key().private_bytes(
                serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())
            print("KEY", der.hex())
            key = {}
        elif name == "Encryption":
            print("CASE", key.pop("Message"), value)
        else:
            key[name] = value


def sigver(curve):
    curves = {"P-384": (ec.SECP384R1(), 48), "P-521": (ec.SECP521R1(), 66)}
    group, size = curves[curve]
    section, case = None, {}
    for line in open(FOLDER + "ECDSA/FIPS_186-3/SigVer.rsp"):
        line = line.strip()
        if line.startswith("["):
            section = line[1:-1]
        elif " = " in line and section == curve + ",SHA-512":
            name, value = line.split(" = ", 1)
            case[name] = value
            if name == "Result":
                point = ec.EllipticCurvePublicNumbers(int(case["Qx"], 16), int(case["Qy"], 16), group)
                spki = point.public_key().public_bytes(
                    serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
                signature = int(case["R"], 16).to_bytes(size, "big") + int(case["S"], 16).to_bytes(size, "big")
                print("CASE", spki.hex(), case["Msg"], signature.hex(), value[0])
                case = {}


if __name__ == "__main__":
    if sys.argv[1] == "oaep":
        oaep()
    else:
        sigver(sys.argv[2])
