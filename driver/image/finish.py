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

# GNU ld: "                0x0000000140001110                DriverEntry" or a
# demangled C++ name with its parameter list.
GNU_LINE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+([A-Za-z][A-Za-z0-9_]*)(\(.*\))?\s*$")
# lld-link: " 0001:00000120       DriverEntry     0000000140001120     entry.obj", C++
# names in their MSVC decoration ("?LtoGetPosition@@YA...").
MSVC_LINE = re.compile(r"^\s+[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+(\?)?([A-Za-z][A-Za-z0-9_]*)\S*"
                       r"\s+([0-9a-fA-F]{16})\s")


def map_symbol(line):
    """(address, name) of a symbol line of either linker's map, or None."""
    match = GNU_LINE.match(line)
    if match:
        return int(match.group(1), 16), match.group(2)
    match = MSVC_LINE.match(line)
    if match:
        return int(match.group(3), 16), match.group(2)
    return None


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
            symbol = map_symbol(line)
            if symbol is None:
                continue
            address, name = symbol
            if base <= address < base + size:
                symbols.setdefault(name, address - base)
    with open(symbols_path, "w", encoding="ascii") as out:
        for name, rva in sorted(symbols.items(), key=lambda item: item[1]):
            out.write(f"{rva:08x} {name}\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
