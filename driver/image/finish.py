#!/usr/bin/python3
"""Finishes ltotape.sys after the link.

Sets the image checksum when the linker left it 0, and writes the addresses
of the driver's own functions and tables, taken from the linker map, as
"RVA NAME" lines: the tests call single routines of the image by name.

usage: finish.py IMAGE MAP SYMBOLS
"""
import re
import sys

import pefile

# "                0x0000000140001110                DriverEntry" or a
# demangled C++ name with its parameter list.
SYMBOL_LINE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+([A-Za-z][A-Za-z0-9_]*)(\(.*\))?\s*$")


def main(image_path, map_path, symbols_path):
    pe = pefile.PE(image_path)
    if pe.OPTIONAL_HEADER.CheckSum == 0:
        pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
        data = pe.write()
        pe.close()
        with open(image_path, "wb") as out:
            out.write(data)
        pe = pefile.PE(image_path)
    base = pe.OPTIONAL_HEADER.ImageBase
    size = pe.OPTIONAL_HEADER.SizeOfImage

    symbols = {}
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = SYMBOL_LINE.match(line)
            if not match:
                continue
            address = int(match.group(1), 16)
            if base <= address < base + size:
                symbols.setdefault(match.group(2), address - base)
    with open(symbols_path, "w", encoding="ascii") as out:
        for name, rva in sorted(symbols.items(), key=lambda item: item[1]):
            out.write(f"{rva:08x} {name}\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
