#!/usr/bin/python3
"""Checks the kernel image ltotape.sys as a Windows x64 loader would see it.

usage: check-image.py [--signed] IMAGE [SYMBOLS]    check the image; 0 when
                                                    it passes
       check-image.py --self-test [--signed] IMAGE  alter copies of a good
                                                    image and expect the
                                                    check to refuse each

SYMBOLS is the "RVA NAME" list the build writes next to the image; with it
the entry point must be DriverEntry and the constant tables must lie in
read-only data. With --signed the image must carry its Authenticode
signature in a certificate table at the end of the file.
"""
import struct
import sys

import pefile

from image_symbols import read_symbols

IMPORTS = {
    "ntoskrnl.exe": {"PsGetVersion"},
    "tape.sys": {
        "TapeClassInitialize",
        "TapeClassAllocateSrbBuffer",
        "TapeClassZeroMemory",
        "TapeClassCompareMemory",
    },
}
READ_ONLY_TABLES = ("LtoDriveTable", "LtoMediaTypes")
# The import address table is the one place the loader writes.
WRITABLE_SECTIONS = {".idata"}

SCN_CODE = 0x00000020
SCN_EXECUTE = 0x20000000
SCN_WRITE = 0x80000000
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


def section_of(pe, rva):
    for section in pe.sections:
        if section.VirtualAddress <= rva < section.VirtualAddress + max(
            section.Misc_VirtualSize, section.SizeOfRawData
        ):
            return section
    return None


def name_of(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


def certificate_problems(pe):
    """What keeps the certificate table from holding the image's signature.

    The table is not mapped: its directory gives a file offset, and it
    follows the last section's data to the end of the file.
    """
    table = directory(pe, "IMAGE_DIRECTORY_ENTRY_SECURITY")
    if not table.Size:
        return ["no certificate table: the image is not signed"]
    end_of_sections = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
    size = len(pe.__data__)
    if table.VirtualAddress < end_of_sections or table.VirtualAddress % 8:
        return [f"certificate table at {table.VirtualAddress:#x} is not 8-aligned after the sections"]
    if table.VirtualAddress + table.Size != size:
        return [f"certificate table ends at {table.VirtualAddress + table.Size:#x}, the file at {size:#x}"]
    length, revision, kind = struct.unpack_from("<IHH", pe.__data__, table.VirtualAddress)
    if length > table.Size or length < 8:
        return [f"certificate entry of {length} bytes in a table of {table.Size}"]
    if revision != WIN_CERT_REVISION_2_0 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        return [f"certificate entry revision {revision:#x} type {kind}, not a PKCS#7 signature"]
    return []


def problems(pe, symbols=None, signed=False):
    """What keeps the image from being a driver image; empty when nothing."""
    found = certificate_problems(pe) if signed else []
    header = pe.FILE_HEADER
    optional = pe.OPTIONAL_HEADER
    if header.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        found.append(f"machine is {header.Machine:#06x}, not x86-64 (0x8664)")
    if optional.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        found.append(f"optional header magic {optional.Magic:#x} is not PE32+")
    if not header.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_EXECUTABLE_IMAGE"]:
        found.append("not marked as an executable image")
    if header.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]:
        found.append("marked as a DLL")
    if header.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]:
        found.append("marked as having its relocations stripped")
    if header.PointerToSymbolTable or header.NumberOfSymbols:
        found.append("carries a COFF symbol table")
    if optional.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_NATIVE"]:
        found.append(f"subsystem is {optional.Subsystem}, not native (1)")
    if optional.SectionAlignment != 0x1000:
        found.append(f"section alignment {optional.SectionAlignment:#x}, not 0x1000")
    if optional.FileAlignment != 0x200:
        found.append(f"file alignment {optional.FileAlignment:#x}, not 0x200")
    for flag, name in ((DLL_DYNAMIC_BASE, "DYNAMIC_BASE"), (DLL_NX_COMPAT, "NX_COMPAT")):
        if not optional.DllCharacteristics & flag:
            found.append(f"DllCharacteristics lacks {name}")
    checksum = pe.generate_checksum()
    if optional.CheckSum != checksum:
        found.append(f"checksum {optional.CheckSum:#x}, the image sums to {checksum:#x}")

    for section in pe.sections:
        name = name_of(section)
        flags = section.Characteristics
        if flags & SCN_WRITE and flags & (SCN_EXECUTE | SCN_CODE):
            found.append(f"section {name} is both writable and executable")
        elif flags & SCN_WRITE and name not in WRITABLE_SECTIONS:
            found.append(f"section {name} is writable: the driver keeps no writable data")

    entry = optional.AddressOfEntryPoint
    entry_section = section_of(pe, entry)
    if entry_section is None or not entry_section.Characteristics & SCN_EXECUTE:
        found.append(f"entry point {entry:#x} is not in an executable section")
    if symbols is not None:
        if symbols.get("DriverEntry") != entry:
            found.append(f"entry point {entry:#x} is not DriverEntry")
        for table in READ_ONLY_TABLES:
            where = section_of(pe, symbols.get(table, -1))
            if where is None or where.Characteristics & (SCN_WRITE | SCN_EXECUTE):
                found.append(f"{table} is not in read-only data")

    if not directory(pe, "IMAGE_DIRECTORY_ENTRY_EXCEPTION").Size:
        found.append("no unwind data (.pdata)")
    elif not any(
        f.struct.BeginAddress <= entry < f.struct.EndAddress
        for f in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])
    ):
        found.append("no unwind entry covers DriverEntry")

    relocations = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
    if not relocations:
        found.append("no base relocations: the image could load only at its preferred base")
    for block in relocations:
        for entry_ in block.entries:
            if entry_.type not in (
                pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"],
                pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"],
            ):
                found.append(f"relocation of type {entry_.type} at {entry_.rva:#x}")

    imported = {}
    for module in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = module.dll.decode("ascii", "replace")
        names = imported.setdefault(dll.lower(), set())
        for symbol in module.imports:
            if symbol.name is None:
                found.append(f"{dll}: import by ordinal {symbol.ordinal}")
            else:
                names.add(symbol.name.decode("ascii", "replace"))
    if imported != IMPORTS:
        for dll in sorted(set(imported) | set(IMPORTS)):
            extra = imported.get(dll, set()) - IMPORTS.get(dll, set())
            missing = IMPORTS.get(dll, set()) - imported.get(dll, set())
            if extra:
                found.append(f"imports from {dll} beyond the platform services: {sorted(extra)}")
            if missing:
                found.append(f"does not import {sorted(missing)} from {dll}")
    for name in (
        "IMAGE_DIRECTORY_ENTRY_EXPORT",
        "IMAGE_DIRECTORY_ENTRY_TLS",
        "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT",
        "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT",
        "IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR",
    ):
        if directory(pe, name).Size:
            found.append(f"has a {name[len('IMAGE_DIRECTORY_ENTRY_'):].lower()} directory")
    return found


def check(path, symbols_path=None, signed=False):
    symbols = read_symbols(symbols_path) if symbols_path else None
    try:
        pe = pefile.PE(path)
    except pefile.PEFormatError as error:
        print(f"{path}: not a PE image: {error}")
        return 1
    found = problems(pe, symbols, signed)
    for problem in found:
        print(f"{path}: {problem}")
    if found:
        return 1
    print(f"{path}: a native x86-64 driver image importing only the platform services"
          + (", signed" if signed else ""))
    return 0


# ---------------------------------------------------------------------------
# Self-test: each alteration of a good image must be refused with the
# problem named.


def set_field(structure, field, value):
    setattr(structure, field, value)


def rename_import(pe, old, new):
    for module in pe.DIRECTORY_ENTRY_IMPORT:
        for symbol in module.imports:
            if symbol.name == old:
                pe.set_bytes_at_offset(symbol.name_offset, new.ljust(len(old), b"\0"))
                return
    raise AssertionError(f"no import {old!r}")


def section_named(pe, name):
    return next(s for s in pe.sections if name_of(s) == name)


ALTERATIONS = [
    ("machine", lambda pe: set_field(pe.FILE_HEADER, "Machine", 0x014C), "machine is"),
    ("subsystem", lambda pe: set_field(pe.OPTIONAL_HEADER, "Subsystem", 3), "subsystem is 3"),
    ("DLL flag", lambda pe: set_field(pe.FILE_HEADER, "Characteristics",
                                      pe.FILE_HEADER.Characteristics | 0x2000), "marked as a DLL"),
    ("NX compatibility", lambda pe: set_field(pe.OPTIONAL_HEADER, "DllCharacteristics",
                                              pe.OPTIONAL_HEADER.DllCharacteristics & ~DLL_NX_COMPAT),
     "lacks NX_COMPAT"),
    ("section alignment", lambda pe: set_field(pe.OPTIONAL_HEADER, "SectionAlignment", 0x200),
     "section alignment"),
    ("writable code", lambda pe: set_field(section_named(pe, ".text"), "Characteristics",
                                           section_named(pe, ".text").Characteristics | SCN_WRITE),
     "both writable and executable"),
    ("writable tables", lambda pe: set_field(section_named(pe, ".rdata"), "Characteristics",
                                             section_named(pe, ".rdata").Characteristics | SCN_WRITE),
     ".rdata is writable"),
    ("entry point", lambda pe: set_field(pe.OPTIONAL_HEADER, "AddressOfEntryPoint",
                                         section_named(pe, ".rdata").VirtualAddress),
     "not in an executable section"),
    ("runtime import", lambda pe: rename_import(pe, b"TapeClassZeroMemory", b"memset"),
     "beyond the platform services: ['memset']"),
    ("stack probe import", lambda pe: rename_import(pe, b"PsGetVersion", b"__chkstk"),
     "beyond the platform services: ['__chkstk']"),
    ("relocations", lambda pe: set_field(
        pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]],
        "Size", 0), "no base relocations"),
]


def altered(data, alteration, fix_checksum=True):
    pe = pefile.PE(data=bytes(data))
    alteration(pe)
    pe = pefile.PE(data=pe.write())
    if fix_checksum:
        pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
        pe = pefile.PE(data=pe.write())
    return pe


def security_directory(pe):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]


def set_certificate_type(pe, kind):
    pe.set_bytes_at_offset(security_directory(pe).VirtualAddress + 6, struct.pack("<H", kind))


SIGNED_ALTERATIONS = [
    ("signature dropped", lambda pe: set_field(security_directory(pe), "Size", 0),
     "the image is not signed"),
    ("table cut short", lambda pe: set_field(security_directory(pe), "Size",
                                             security_directory(pe).Size - 8), "the file at"),
    ("certificate type", lambda pe: set_certificate_type(pe, 1), "not a PKCS#7 signature"),
]


def self_test(path, signed=False):
    with open(path, "rb") as image:
        data = image.read()
    failures = []
    if problems(pefile.PE(data=data), signed=signed):
        failures.append("the unaltered image is refused")
    cases = ALTERATIONS + (SIGNED_ALTERATIONS if signed else []) + [
        ("checksum", lambda pe: set_field(pe.OPTIONAL_HEADER, "CheckSum",
                                          pe.OPTIONAL_HEADER.CheckSum ^ 1), "checksum"),
    ]
    for name, alteration, expected in cases:
        pe = altered(data, alteration, fix_checksum=name != "checksum")
        found = problems(pe, signed=signed)
        if not any(expected in problem for problem in found):
            failures.append(f"{name}: expected '{expected}', found {found}")
        else:
            print(f"{name}: refused ({'; '.join(found)})")
    for failure in failures:
        print(f"FAILED {failure}")
    return 1 if failures else 0


def main(arguments):
    self_testing = arguments[:1] == ["--self-test"]
    arguments = arguments[1:] if self_testing else arguments
    signed = arguments[:1] == ["--signed"]
    arguments = arguments[1:] if signed else arguments
    if not arguments or arguments[0].startswith("-") or len(arguments) > (1 if self_testing else 2):
        sys.exit(__doc__)
    if self_testing:
        return self_test(arguments[0], signed)
    return check(*arguments, signed=signed)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
