#!/usr/bin/python3
"""Checks the driver package's INF against the image it installs.

usage: check-inf.py INF IMAGE SYMBOLS [VERSION]    check; 0 when it passes
       check-inf.py --self-test INF IMAGE SYMBOLS  alter copies of the INF
                                                   and expect each refused

Holds the INF to the rules of the driver kit's INF verifier that need no
Windows: every section referenced exists, every %string% is defined, the
models are decorated for x64, the service is a demand-start kernel driver
whose binary is the image built, and the hardware IDs name exactly the
drives of the drive table read out of that image (SYMBOLS is the "RVA NAME"
list the build writes beside it). With VERSION (the project's, x.y.z) the
DriverVer version must be x.y.z.n. Nothing is installed.
"""
import os
import re
import struct
import sys

import pefile

from image_symbols import read_symbols

TAPE_CLASS = "TapeDrive"
TAPE_CLASS_GUID = "{6D807884-7D21-11CF-801C-08002BE10318}"
CLASS_DRIVER = "tape.sys"
ARCHITECTURE = "ntamd64"
DRIVERS_DIRECTORY = "12"  # %SystemRoot%\System32\drivers
SERVICE_VALUES = {  # the service install section's numbers
    "ServiceType": (1, "a kernel driver (1)"),
    "StartType": (3, "started on demand (3)"),
    "ErrorControl": (1, "normal error control (1)"),
}
HARDWARE_ID = re.compile(r"^SCSI\\Sequential(.{8})(.{16})$")
DRIVER_VER = re.compile(r"^\d\d/\d\d/\d{4},\d+\.\d+\.\d+\.\d+$")
TOKEN = re.compile(r"%([^%]*)%")
DRIVE_ROW = struct.Struct("<QII")  # LTO_DRIVE_ENTRY: InquiryId, DriveType, DriveFlags


# ---------------------------------------------------------------------------
# The INF as sections of lines.


class Line:
    def __init__(self, number, key, values):
        self.number = number
        self.key = key  # None for a line without "="
        self.values = values


def split_fields(text):
    """The comma-separated fields of TEXT, quotes removed, blanks trimmed."""
    fields, field, quoted = [], "", False
    for char in text:
        if char == '"':
            quoted = not quoted
        elif char == "," and not quoted:
            fields.append(field.strip())
            field = ""
        else:
            field += char
    fields.append(field.strip())
    return fields


def strip_comment(text):
    quoted = False
    for index, char in enumerate(text):
        if char == '"':
            quoted = not quoted
        elif char == ";" and not quoted:
            return text[:index]
    return text


def logical_lines(text):
    """(line number, text) with comments removed and continuations joined."""
    pending, start = "", None
    for number, raw in enumerate(text.splitlines(), 1):
        line = strip_comment(raw).strip()
        if start is None:
            start = number
        if line.endswith("\\") and not line.endswith("\\\\"):
            pending += line[:-1]
            continue
        yield start, (pending + line).strip()
        pending, start = "", None


def parse(text):
    """{section name in lower case: (name, [Line])}; problems of form."""
    sections, problems, current = {}, [], None
    for number, line in logical_lines(text):
        if not line:
            continue
        if line.startswith("["):
            if not line.endswith("]"):
                problems.append(f"line {number}: section header without ']'")
                continue
            name = line[1:-1].strip()
            current = sections.setdefault(name.lower(), (name, []))[1]
            continue
        if current is None:
            problems.append(f"line {number}: text before the first section")
            continue
        key, equals, rest = line.partition("=")
        if equals:
            current.append(Line(number, key.strip(), split_fields(rest)))
        else:
            current.append(Line(number, None, split_fields(line)))
    return sections, problems


class Inf:
    def __init__(self, text):
        self.sections, self.problems = parse(text)
        self.text = text

    def has(self, name):
        return name.lower() in self.sections

    def lines(self, name):
        return self.sections.get(name.lower(), (name, []))[1]

    def value(self, section, key):
        for line in self.lines(section):
            if line.key is not None and line.key.lower() == key.lower():
                return ",".join(line.values)
        return None

    def strings(self):
        return {line.key.lower(): line.values[0] for line in self.lines("Strings") if line.key}

    def expand(self, value):
        strings = self.strings()
        return TOKEN.sub(lambda m: strings.get(m.group(1).lower(), m.group(0)), value)

    def decorated(self, name):
        """The section the platform uses for NAME on x64, or None."""
        for candidate in (f"{name}.{ARCHITECTURE}", f"{name}.nt", name):
            if self.has(candidate):
                return self.sections[candidate.lower()][0]
        return None


# ---------------------------------------------------------------------------
# What the image says.


def drive_table(pe, symbols):
    """The InquiryId of every row of LtoDriveTable in the image.

    A row's InquiryId is a pointer, so the loader relocates it; the table
    ends at the first slot without a relocation.
    """
    relocated = {
        entry.rva
        for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
        for entry in block.entries
        if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"]
    }
    base = pe.OPTIONAL_HEADER.ImageBase
    rows, rva = [], symbols["LtoDriveTable"]
    while rva in relocated:
        pointer, drive_type, _ = DRIVE_ROW.unpack(pe.get_data(rva, DRIVE_ROW.size))
        text = pe.get_string_at_rva(pointer - base).decode("ascii")
        if drive_type != 0:
            rows.append(text)
        rva += DRIVE_ROW.size
    return rows


def imported_modules(pe):
    return {m.dll.decode("ascii").lower() for m in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


# ---------------------------------------------------------------------------
# The rules.


def version_problems(inf, version=None):
    found = []
    expected = {
        "Signature": "$Windows NT$",
        "Class": TAPE_CLASS,
        "ClassGUID": TAPE_CLASS_GUID,
    }
    for key, wanted in expected.items():
        value = inf.value("Version", key)
        if value is None or value.lower() != wanted.lower():
            found.append(f"[Version] {key} is {value!r}, not {wanted!r}")
    for key in ("Provider", "CatalogFile", "DriverVer"):
        if not inf.value("Version", key):
            found.append(f"[Version] has no {key}")
    catalog = inf.value("Version", "CatalogFile") or ""
    if catalog and not catalog.lower().endswith(".cat"):
        found.append(f"[Version] CatalogFile {catalog!r} is not a .cat file")
    driver_ver = inf.value("Version", "DriverVer") or ""
    if driver_ver and not DRIVER_VER.match(driver_ver):
        found.append(f"[Version] DriverVer {driver_ver!r} is not MM/DD/YYYY,w.x.y.z")
    elif driver_ver and version and not driver_ver.split(",")[1].startswith(version + "."):
        found.append(f"[Version] DriverVer {driver_ver!r} is not of version {version}")
    return found


def string_problems(inf):
    found = []
    if not inf.has("Strings"):
        return ["no [Strings] section"]
    strings = inf.strings()
    for name, (_, lines) in inf.sections.items():
        if name == "strings":
            continue
        for line in lines:
            for field in ([line.key] if line.key else []) + line.values:
                for token in TOKEN.findall(field):
                    if not token.isdigit() and token.lower() not in strings:
                        found.append(f"line {line.number}: string %{token}% is not defined")
    return found


def model_lines(inf):
    """(models section, Line) of every device the INF installs."""
    for line in inf.lines("Manufacturer"):
        if not line.values or not line.values[0]:
            continue
        models = line.values[0]
        decorations = [d.lower() for d in line.values[1:]]
        section = f"{models}.{ARCHITECTURE}"
        if not any(d.split(".")[0] == ARCHITECTURE for d in decorations) or not inf.has(section):
            continue
        for model in inf.lines(section):
            yield section, model


def manufacturer_problems(inf):
    found = []
    entries = [line for line in inf.lines("Manufacturer") if line.values and line.values[0]]
    if not entries:
        return ["[Manufacturer] names no models section"]
    for line in entries:
        models = line.values[0]
        decorations = [d.lower() for d in line.values[1:]]
        if not any(d.split(".")[0] == ARCHITECTURE for d in decorations):
            found.append(f"[Manufacturer] {models} is not decorated for x64 (NTamd64)")
        elif not inf.has(f"{models}.{ARCHITECTURE}"):
            found.append(f"models section [{models}.NTamd64] does not exist")
        if inf.has(models):
            found.append(f"undecorated models section [{models}] would install on any architecture")
    return found


def install_problems(inf, image_name):
    """The install, services and copy sections the models name."""
    found, installs = [], set()
    for section, model in model_lines(inf):
        if len(model.values) < 2 or not model.values[0]:
            found.append(f"line {model.number}: [{section}] line lacks an install section or ID")
            continue
        install = inf.decorated(model.values[0])
        if install is None:
            found.append(f"line {model.number}: install section [{model.values[0]}] does not exist")
        else:
            installs.add(install)
    copied, services = set(), []
    for install in sorted(installs):
        for line in inf.lines(install):
            if line.key and line.key.lower() == "copyfiles":
                for target in line.values:
                    if target.startswith("@"):
                        copied.add(target[1:].lower())
                    elif not inf.has(target):
                        found.append(f"CopyFiles section [{target}] does not exist")
                    else:
                        copied |= {l.values[0].lower() for l in inf.lines(target) if l.values}
                        if inf.value("DestinationDirs", target) is None and inf.value(
                            "DestinationDirs", "DefaultDestDir"
                        ) is None:
                            found.append(f"[DestinationDirs] has no entry for [{target}]")
        if not inf.has(f"{install}.Services"):
            found.append(f"services section [{install}.Services] does not exist")
        for line in inf.lines(f"{install}.Services"):
            if line.key and line.key.lower() == "addservice":
                services.append(line)
    found += service_problems(inf, services, image_name)
    if image_name.lower() not in copied:
        found.append(f"the image built, {image_name}, is not among the files copied")
    for name in sorted(copied - {image_name.lower()}):
        found.append(f"copies {name}, which the package does not hold")
    found += source_problems(inf, copied)
    return found


def service_problems(inf, services, image_name):
    found = []
    if len(services) != 1:
        return [f"{len(services)} AddService lines, not one for the driver"]
    line = services[0]
    if len(line.values) < 3 or not inf.has(line.values[2]):
        return [f"line {line.number}: service install section does not exist"]
    flags = int(inf.expand(line.values[1]) or "0", 0)
    if not flags & 0x2:
        found.append(f"line {line.number}: the service is not the device's function driver")
    section = line.values[2]
    for key, (wanted, meaning) in SERVICE_VALUES.items():
        value = inf.expand(inf.value(section, key) or "")
        if not value or int(value, 0) != wanted:
            found.append(f"[{section}] {key} is {value or 'missing'}, not {meaning}")
    binary = (inf.value(section, "ServiceBinary") or "").lower()
    if binary != f"%{DRIVERS_DIRECTORY}%\\{image_name}".lower():
        found.append(f"[{section}] ServiceBinary is {binary!r}, not the image in the drivers directory")
    return found


def source_problems(inf, copied):
    found = []
    disks = {line.key for line in inf.lines("SourceDisksNames") if line.key}
    files = {}
    for line in inf.lines("SourceDisksFiles"):
        if line.key:
            files[line.key.lower()] = line.values[0] if line.values else ""
    for name in sorted(copied):
        if name not in files:
            found.append(f"{name} is not in [SourceDisksFiles]")
        elif files[name] not in disks:
            found.append(f"{name} is on disk {files[name]!r}, which [SourceDisksNames] lacks")
    return found


def hardware_id_problems(inf, table):
    found, named = [], set()
    for section, model in model_lines(inf):
        for hardware_id in model.values[1:]:
            match = HARDWARE_ID.match(hardware_id)
            if not match:
                found.append(f"line {model.number}: {hardware_id} is not SCSI\\Sequential"
                             " with an 8-character vendor and a 16-character product")
                continue
            vendor, product = (part.replace("_", " ") for part in match.groups())
            row = next((row for row in table if (vendor + product).startswith(row)), None)
            if row is None:
                found.append(f"line {model.number}: {hardware_id} names no drive of the drive table")
            else:
                named.add(row)
    for row in table:
        if row not in named:
            found.append(f"no hardware ID for the drive table's {row!r}")
    return found


def problems(inf, pe, symbols, image_name, version=None):
    found = list(inf.problems)
    found += version_problems(inf, version)
    found += string_problems(inf)
    found += manufacturer_problems(inf)
    found += install_problems(inf, image_name)
    found += hardware_id_problems(inf, drive_table(pe, symbols))
    if CLASS_DRIVER not in imported_modules(pe):
        found.append(f"the image does not import the class driver {CLASS_DRIVER}")
    return found


def check(inf_path, image_path, symbols_path, version=None):
    with open(inf_path, encoding="ascii") as text:
        inf = Inf(text.read())
    pe = pefile.PE(image_path)
    found = problems(inf, pe, read_symbols(symbols_path), os.path.basename(image_path), version)
    for problem in found:
        print(f"{inf_path}: {problem}")
    if found:
        return 1
    print(f"{inf_path}: installs {os.path.basename(image_path)} for every drive of its table")
    return 0


# ---------------------------------------------------------------------------
# Self-test: each alteration of the INF's text must be refused with the
# problem named.

# Alterations replace a piece of text or the first match of a pattern.
DRIVER_VER_LINE = re.compile(r"^DriverVer\s*=.*$", re.MULTILINE)
ALTERATIONS = [
    ("class", "Class       = TapeDrive", "Class       = DiskDrive", "Class is 'DiskDrive'"),
    ("catalog", "CatalogFile = ltotape.cat\n", "", "has no CatalogFile"),
    ("driver version", DRIVER_VER_LINE, "DriverVer = 2026-12-14", "not MM/DD/YYYY"),
    ("project version", DRIVER_VER_LINE, "DriverVer = 01/01/2000,99.0.0.0", "is not of version"),
    ("undefined string", 'DiskName              = "ltotape driver package"\n', "",
     "%DiskName% is not defined"),
    ("no x64 decoration", "%Provider% = LtoTape, NTamd64", "%Provider% = LtoTape",
     "not decorated for x64"),
    ("models section", "[LtoTape.NTamd64]", "[LtoTape.NTx86]", "[LtoTape.NTamd64] does not exist"),
    ("install section", "[LtoTape_Install.NTamd64]\n", "[LtoTape_Setup.NTamd64]\n",
     "install section [LtoTape_Install] does not exist"),
    ("services section", "[LtoTape_Install.NTamd64.Services]", "[LtoTape_Install.Services]",
     "[LtoTape_Install.NTamd64.Services] does not exist"),
    ("copy section", "[LtoTape.CopyFiles]", "[LtoTape.Files]",
     "CopyFiles section [LtoTape.CopyFiles] does not exist"),
    ("another image", "[LtoTape.CopyFiles]\nltotape.sys", "[LtoTape.CopyFiles]\nlto.sys",
     "not among the files copied"),
    ("source disk", "ltotape.sys = 1,,", "ltotape.sys = 2,,", "which [SourceDisksNames] lacks"),
    ("auto start", "SERVICE_DEMAND_START  = 3", "SERVICE_DEMAND_START  = 2",
     "StartType is 2, not started on demand"),
    ("service binary", r"ServiceBinary = %12%\ltotape.sys", r"ServiceBinary = %10%\ltotape.sys",
     "not the image in the drivers directory"),
    ("vendor", r"SCSI\SequentialZELDRAN_ULTRIUM-TD9_____", r"SCSI\SequentialZELDRANXULTRIUM-TD9_____",
     "names no drive of the drive table"),
    ("unpadded", r"SCSI\SequentialMORVALE_ULTRIUM-HH9_____", r"SCSI\SequentialMORVALE ULTRIUM-HH9",
     "not SCSI\\Sequential with an 8-character vendor"),
    ("a drive left out", "TOLBRINKULTRIUM", "TOLBRINKULTRIUX",
     "no hardware ID for the drive table's 'TOLBRINKULTRIUM'"),
]


def self_test(inf_path, image_path, symbols_path):
    with open(inf_path, encoding="ascii") as text:
        original = text.read()
    pe = pefile.PE(image_path)
    symbols = read_symbols(symbols_path)
    image_name = os.path.basename(image_path)
    failures = []
    # The version the INF gives, x.y.z of x.y.z.n, as the project's.
    version = Inf(original).value("Version", "DriverVer").split(",")[-1].rsplit(".", 1)[0]
    if problems(Inf(original), pe, symbols, image_name, version):
        failures.append("the unaltered INF is refused")
    for name, old, new, expected in ALTERATIONS:
        if isinstance(old, re.Pattern):
            text = old.sub(new, original, count=1) if old.search(original) else original
        else:
            text = original.replace(old, new)
        if text == original:
            failures.append(f"{name}: {old!r} is not in the INF")
            continue
        found = problems(Inf(text), pe, symbols, image_name, version)
        if not any(expected in problem for problem in found):
            failures.append(f"{name}: expected '{expected}', found {found}")
        else:
            print(f"{name}: refused ({'; '.join(found)})")
    for failure in failures:
        print(f"FAILED {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--self-test":
        sys.exit(self_test(*sys.argv[2:]))
    if len(sys.argv) in (4, 5) and not sys.argv[1].startswith("-"):
        sys.exit(check(*sys.argv[1:]))
    sys.exit(__doc__)
