#!/usr/bin/env python3
"""Independent reference for the stored-password text: prints stored forms made from fixed
'random' bytes, so the C++ decoder can be checked against an implementation it shares no code
with. Usage: python3 password_vectors.py"""
import base64, hashlib

def rc4(key, data):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255; s[i], s[j] = s[j], s[i]
    out = bytearray(); i = j = 0
    for b in data:
        i = (i + 1) & 255; j = (j + s[i]) & 255; s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)

def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))

def token(random20, text):
    d = hashlib.sha1(random20 + bytes(44) + text + random20 + bytes(44)).digest()
    return (random20 + d).hex()

def protect(key, plain, random20):
    salt = token(random20, key).encode()
    dk = hashlib.pbkdf2_hmac('sha1', key, salt, 10001, 40)
    k1, k2 = dk[:20], dk[20:]
    msg = plain if len(plain) > 20 else plain + salt
    l, r = msg[:20], msg[20:]
    r = rc4(xor(l, k1), r)
    l = xor(l, hashlib.sha1(r).digest())
    r = rc4(xor(l, k2), r)
    return ':#!FEC01' + salt.decode() + '%032x' % len(plain) + base64.b64encode(l + r).decode()

if __name__ == '__main__':
    key = b'Tv8!mQ2#rX5z'
    for plain, seed in [(b'secret', 1), (b'exactly-twenty-chars', 2), (b'twenty-one characters', 3),
                        (b'p\xc3\xa4ssw\xc3\xb6rd with UTF-8 and more than twenty bytes', 4)]:
        print(plain, protect(key, plain, bytes((seed * 7 + i) & 255 for i in range(20))))
    print('rc4', rc4(bytes([1, 2, 3, 4, 5]), bytes(16)).hex())
    print('pbkdf2 c=2', hashlib.pbkdf2_hmac('sha1', b'password', b'salt', 2, 20).hex())
