#!/usr/bin/env python3
"""Writes secure/sv1_vectors.json: the SV1 conformance vectors.

An independent implementation of the SV1 derivations, built on the Python `cryptography`
package (P-256, SPKI DER, AES-GCM) and the standard library (SHA-256, HMAC). HKDF is done by
hand on HMAC so that the C++ HKDF is checked against RFC 5869 itself, not against a library
that might share its mistakes. Every input is fixed, so the output is byte-for-byte stable.

    python3 tools/sv1-vectors/gen_vectors.py            # rewrites secure/sv1_vectors.json
    python3 tools/sv1-vectors/gen_vectors.py --check    # fails if the file is out of date
"""

import base64
import hashlib
import hmac
import json
import pathlib
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

OUT = pathlib.Path(__file__).resolve().parents[2] / "secure" / "sv1_vectors.json"

# P-256 (SEC 2 section 2.4.2)
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def b64(b):
    return base64.b64encode(b).decode("ascii")


def seeded(label, n=32):
    """Fixed 'random' bytes: SHA-256 of a readable label, so the inputs can be re-derived."""
    return hashlib.sha256(("sv1 vectors: " + label).encode()).digest()[:n]


# --- Primitives -------------------------------------------------------------------------

def hmac256(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def hkdf_extract(salt, ikm):  # RFC 5869 section 2.2
    return hmac256(salt, ikm)


def hkdf_expand(prk, info, length):  # RFC 5869 section 2.3
    assert length <= 255 * 32
    okm, t, i = b"", b"", 1
    while len(okm) < length:
        t = hmac256(prk, t + info + bytes([i]))
        okm += t
        i += 1
    return okm[:length]


def private_key(hex_scalar):
    k = int(hex_scalar, 16)
    assert 1 <= k < N
    return ec.derive_private_key(k, ec.SECP256R1())


def spki(key):
    der = key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    assert len(der) == 91
    return der


def ecdh(own, peer_der):
    peer = serialization.load_der_public_key(peer_der)
    z = own.exchange(ec.ECDH(), peer)
    assert len(z) == 32 and any(z)
    return z


def lp(b):
    assert len(b) <= 0xFFFF
    return struct.pack(">H", len(b)) + b


def lps(s):
    return lp(s.encode("utf-8"))


def normalize_code(text):
    # Python's upper() is the full mapping; only characters whose simple upper case is one
    # ASCII letter matter here, and for those the two agree. ß -> "SS" and the like are full
    # mappings only, so such characters are dropped instead.
    out = []
    for ch in text:
        up = ch.upper()
        if len(up) != 1:
            up = ch
        up = {"I": "1", "L": "1", "O": "0"}.get(up, up)
        if up.isascii() and (up.isdigit() or up.isupper()):
            out.append(up)
    return "".join(out)


def code8(text):
    norm = normalize_code(text)
    assert len(norm) == 12
    v = 0
    for ch in norm:
        v = v * 32 + ALPHABET.index(ch)
    assert v < 1 << 60
    return struct.pack(">Q", v)


def seal(message, key, prefix, counter):
    body = struct.pack(">I", len(message)) + message
    body += b"\0" * (-len(body) % 64)
    nonce = prefix + struct.pack(">Q", counter)
    return body, nonce, AESGCM(key).encrypt(nonce, body, None)


def on_curve(x, y):
    return x < P and y < P and (y * y - (x * x * x - 3 * x + B)) % P == 0


# --- The document -----------------------------------------------------------------------

def build():
    keys = {}
    for name in ("s_phone", "s_host", "e_phone", "e_host"):
        k = int.from_bytes(seeded("private key " + name), "big")
        assert 1 <= k < N
        keys[name] = "%064x" % k
    s_phone, s_host = private_key(keys["s_phone"]), private_key(keys["s_host"])
    e_phone, e_host = private_key(keys["e_phone"]), private_key(keys["e_host"])
    spk_phone, spk_host, epk_phone, epk_host = map(spki, (s_phone, s_host, e_phone, e_host))

    # RFC 5869 appendix A.1 and A.3.
    hkdf_cases = []
    for name, ikm, salt, info, length in (
        ("A.1", bytes([0x0B] * 22), bytes(range(0x0D)), bytes(range(0xF0, 0xFA)), 42),
        ("A.3", bytes([0x0B] * 22), b"", b"", 42),
    ):
        prk = hkdf_extract(salt, ikm)
        hkdf_cases.append({
            "name": name, "ikm_hex": ikm.hex(), "salt_hex": salt.hex(), "info_hex": info.hex(),
            "L": length, "prk_hex": prk.hex(), "okm_hex": hkdf_expand(prk, info, length).hex(),
        })
    # The published answers, so a slip in the hand-made HKDF cannot go unnoticed.
    assert [(c["prk_hex"], c["okm_hex"]) for c in hkdf_cases] == [
        ("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"),
        ("19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"),
    ]

    # Pairing.
    dev = "c6f1a1e2-5b3d-4e8a-9f27-0d4b8e6a1c35"
    hid = seeded("host id", 16).hex()
    name_phone = "Ana\u2019s Pixel"  # non-ASCII on purpose: names enter as UTF-8 bytes
    name_host = "DESKTOP-SV1TEST"
    code_text = "7K3M-Q9TX-4HRD"
    code = code8(code_text)
    assert code8(code_text.lower().replace("-", " ")) == code
    z = ecdh(e_phone, epk_host)
    assert z == ecdh(e_host, epk_phone)
    transcript = (lps("SV1-PAIR") + lps(dev) + lps(hid) + lp(spk_phone) + lp(spk_host)
                  + lp(epk_phone) + lp(epk_host) + lps(name_phone) + lps(name_host))
    th = hashlib.sha256(transcript).digest()
    prk = hkdf_extract(th, z + code)
    kp = hkdf_expand(prk, b"sv1 pair phone", 32)
    kh = hkdf_expand(prk, b"sv1 pair host", 32)
    pairing = {
        "dev": dev, "hid": hid, "name_phone": name_phone, "name_host": name_host,
        "code_text": code_text, "code_normalized": normalize_code(code_text),
        "code8_hex": code.hex(),
        "spk_phone_b64": b64(spk_phone), "spk_host_b64": b64(spk_host),
        "epk_phone_b64": b64(epk_phone), "epk_host_b64": b64(epk_host),
        "Z_hex": z.hex(), "TH_hex": th.hex(), "PRK_hex": prk.hex(),
        "Kp_hex": kp.hex(), "Kh_hex": kh.hex(),
        "mac_phone_b64": b64(hmac256(kp, b"\x01")), "mac_host_b64": b64(hmac256(kh, b"\x02")),
    }

    # Session.
    n_phone, n_host = seeded("phone nonce", 16), seeded("host nonce", 16)
    tag = hashlib.sha256(lps("SV1-TAG") + lp(n_phone) + lp(spk_phone)).digest()
    zee, zes, zse = ecdh(e_phone, epk_host), ecdh(e_phone, spk_host), ecdh(s_phone, epk_host)
    assert zes == ecdh(s_host, epk_phone) and zse == ecdh(e_host, spk_phone)
    transcript = (lps("SV1-SESS") + lps(dev) + lps(hid) + lp(spk_phone) + lp(spk_host)
                  + lp(epk_phone) + lp(epk_host) + lp(n_phone) + lp(n_host))
    th = hashlib.sha256(transcript).digest()
    prk = hkdf_extract(th, zee + zes + zse)
    k_c2h = hkdf_expand(prk, b"sv1 c2h key", 32)
    k_h2c = hkdf_expand(prk, b"sv1 h2c key", 32)
    assert k_c2h != k_h2c
    session = {
        "n_phone_b64": b64(n_phone), "n_host_b64": b64(n_host), "tag_b64": b64(tag),
        "Zee_hex": zee.hex(), "Zes_hex": zes.hex(), "Zse_hex": zse.hex(),
        "TH_hex": th.hex(), "PRK_hex": prk.hex(),
        "k_phone_to_host_hex": k_c2h.hex(), "k_host_to_phone_hex": k_h2c.hex(),
        "mac_phone_b64": b64(hmac256(hkdf_expand(prk, b"sv1 c2h mac", 32), b"\x01")),
        "mac_host_b64": b64(hmac256(hkdf_expand(prk, b"sv1 h2c mac", 32), b"\x02")),
    }

    # Sealed lines: a ping and a key press from the phone, the first two of a session.
    lines = []
    for counter, message in enumerate(('{"t":"ping"}', '{"k":"enter","mods":0,"t":"key"}')):
        body, nonce, sealed = seal(message.encode(), k_c2h, b"SVCH", counter)
        assert len(body) == 64 and len(b64(sealed)) == 108
        lines.append({
            "direction": "phone_to_host", "counter": counter, "json": message,
            "plaintext_len": len(body), "nonce_hex": nonce.hex(), "line_b64": b64(sealed),
        })

    # An SPKI whose last byte is flipped: y changes, so the point leaves the curve.
    bad = bytearray(spk_phone)
    bad[-1] ^= 0x01
    assert not on_curve(int.from_bytes(bad[27:59], "big"), int.from_bytes(bad[59:91], "big"))
    try:
        serialization.load_der_public_key(bytes(bad))
    except ValueError:
        pass
    else:
        raise AssertionError("the flipped key was accepted")

    must_reject = {
        "invalid_point_spki_b64": b64(bytes(bad)),
        "invalid_point_note": "A public key whose point is not on P-256 must be refused when it"
                              " is imported or, at the latest, by ECDH; no key may be derived"
                              " from it.",
        "all_zero_ecdh_note": "An ECDH output of 32 zero bytes must abort the handshake before"
                              " any key is derived.",
        "bad_code_note": "CODE8 enters HKDF-Extract together with Z, so a wrong pairing code"
                         " gives an unrelated PRK and the phone's MAC does not verify.",
        "wrong_direction_prefix_note": "A line sealed with the other direction's prefix"
                                       " (SVHC instead of SVCH, or the reverse) must never"
                                       " open.",
        "counter_reuse_note": "Counters start at 0 and increase by one per line in each"
                              " direction; a repeated, skipped or reordered counter must fail"
                              " to open.",
    }

    return {
        "spec": "SV1",
        "note": "Conformance vectors for SV1: every implementation must ship a self-test that"
                " reproduces these values exactly.",
        "primitives": {
            "kex": "ECDH on P-256 (secp256r1); the shared secret is the 32-byte X coordinate",
            "hash": "SHA-256",
            "mac": "HMAC-SHA-256",
            "kdf": "HKDF-SHA-256 (RFC 5869), the transcript hash as salt",
            "aead": "AES-256-GCM, 12-byte nonce (prefix || counter), 16-byte tag, no AAD",
            "public_key_encoding": "X.509 SubjectPublicKeyInfo DER, uncompressed point,"
                                   " standard Base64 with padding",
        },
        "fixed_private_keys_hex": keys,
        "hkdf_rfc5869": hkdf_cases,
        "pairing": pairing,
        "session": session,
        "sealed_lines": lines,
        "must_reject": must_reject,
    }


def main():
    text = json.dumps(build(), indent=2, ensure_ascii=True) + "\n"
    if "--check" in sys.argv[1:]:
        if OUT.read_text(encoding="ascii") != text:
            sys.exit("%s is out of date; run %s" % (OUT.name, pathlib.Path(__file__).name))
        return
    OUT.write_text(text, encoding="ascii")


if __name__ == "__main__":
    main()
