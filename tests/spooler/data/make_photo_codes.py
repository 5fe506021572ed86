#!/usr/bin/python3
# Writes photo_codes.txt: code texts, a salt and the photo code of each,
# computed here with Python's hashlib so that the station's code is checked
# against an implementation of its own. Run it again only when the cases
# change: /usr/bin/python3 make_photo_codes.py > photo_codes.txt
import hashlib

SALT = "k3Yp9QzR7vLm2XwB"
TEXTS = [
    "20240131-17-4242-ORVENDA",
    "20240131-17-4243-ORVENDA",
    "20241231-0-0-",
    "20250704-123456-2147483647-FOTO SPOSI",
    "20250704--5--1-X",
    "19991231-1-1-CAFFÈ",
]

def code(text, salt):
    h = hashlib.md5((text + salt).encode("utf-8")).hexdigest()[:10].upper()
    return h.translate(str.maketrans("08BD", "WHXP"))

print("# text<TAB>salt<TAB>code")
for t in TEXTS:
    print(f"{t}\t{SALT}\t{code(t, SALT)}")
print(f"20240131-17-4242-ORVENDA\t\t{code('20240131-17-4242-ORVENDA', '')}")
