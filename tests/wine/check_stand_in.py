#!/usr/bin/env python3
"""The stand-in class driver exports exactly what a kernel image imports
from TAPE.SYS, under that module's name, and imports from nothing but
ntoskrnl.exe: check_stand_in.py STAND_IN IMAGE."""
import sys

import pefile


def main():
    stand_in = pefile.PE(sys.argv[1])
    image = pefile.PE(sys.argv[2])
    wanted = None
    for module in image.DIRECTORY_ENTRY_IMPORT:
        if module.dll.decode().upper() == "TAPE.SYS":
            wanted = sorted(i.name.decode() for i in module.imports)
    if wanted is None:
        sys.exit(f"{sys.argv[2]} imports nothing from TAPE.SYS")
    exports = getattr(stand_in, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        sys.exit(f"{sys.argv[1]} exports nothing")
    name = stand_in.get_string_at_rva(exports.struct.Name).decode()
    given = sorted(e.name.decode() for e in exports.symbols)
    modules = sorted(m.dll.decode().lower() for m in stand_in.DIRECTORY_ENTRY_IMPORT)
    problems = []
    if name.upper() != "TAPE.SYS":
        problems.append(f"exported as {name}, not TAPE.SYS")
    if given != wanted:
        problems.append(f"exports {given}, the image imports {wanted}")
    if modules != ["ntoskrnl.exe"]:
        problems.append(f"imports from {modules}, not ntoskrnl.exe alone")
    if problems:
        sys.exit("\n".join(problems))


if __name__ == "__main__":
    main()
