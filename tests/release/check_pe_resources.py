#!/usr/bin/python3
"""Checks the resources of the built Windows programs and DLLs without running them
(so also where the kernel cannot run the 32-bit release build): walks each file's PE
resource directory and checks

  - the version information (RT_VERSION): VS_FIXEDFILEINFO's file and product version
    and the StringFileInfo's ProductName, FileVersion, ProductVersion and
    OriginalFilename;
  - for the programs, the manifest (RT_MANIFEST id 1, asInvoker, common controls 6)
    and an icon group with 16, 32, 48 and 256 pixel images;
  - the machine type, so that a 64-bit build is not taken for the 32-bit one.

Exits 0 when every file passes, 1 naming each fault, 2 when the folder or a file is
missing (a missing build is a failure, never a pass). Standard library only.

  check_pe_resources.py --bin build/win32/bin [--version 1.0.0] [--machine i386]
"""
import argparse
import os
import struct
import sys

PROGRAMS = ("Gyrelot.exe", "update.exe")
DLLS = ("Corvane.dll", "Peltrix.dll", "Durnix.dll")
MACHINES = {"i386": 0x014C, "x64": 0x8664}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeError(Exception):
    pass


class PeFile:
    """The parts of a PE image this check needs: machine, sections, resources."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise PeError("not an MZ executable")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = self.u16(optional)
        if magic == 0x10B:  # PE32
            directories = optional + 96
        elif magic == 0x20B:  # PE32+
            directories = optional + 112
        else:
            raise PeError(f"unknown optional header 0x{magic:x}")
        count = self.u32(directories - 4)
        self.resource_rva = self.u32(directories + 2 * 8) if count > 2 else 0
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((va, max(vsize, raw_size), raw_ptr, raw_size))

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def offset(self, rva):
        for va, size, raw_ptr, raw_size in self.sections:
            if va <= rva < va + size:
                if rva - va >= raw_size:
                    raise PeError(f"RVA 0x{rva:x} lies beyond its section's data")
                return raw_ptr + rva - va
        raise PeError(f"RVA 0x{rva:x} is in no section")

    def resources(self):
        """{(type, id): bytes} for every resource with a numeric type and id."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        found = {}

        def entries(dir_off):
            named, numbered = struct.unpack_from("<HH", self.data, base + dir_off + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + dir_off + 16 + 8 * i)
                yield (None if name & 0x80000000 else name), target

        for rtype, t1 in entries(0):
            if rtype is None or not t1 & 0x80000000:
                continue
            for rid, t2 in entries(t1 & 0x7FFFFFFF):
                if rid is None or not t2 & 0x80000000:
                    continue
                for _lang, t3 in entries(t2 & 0x7FFFFFFF):
                    if t3 & 0x80000000:
                        continue
                    rva, size = struct.unpack_from("<II", self.data, base + t3)
                    start = self.offset(rva)
                    found.setdefault((rtype, rid), self.data[start:start + size])
        return found


def version_blocks(data, off, end):
    """The children of a VS_VERSIONINFO-style block: (key, value bytes, value type,
    children start, block end), each block 4-byte aligned."""
    while off + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, off)
        if length == 0:
            break
        block_end = min(off + length, end)
        key_end = off + 6
        while key_end + 1 < block_end and data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[off + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        # A text value's length counts UTF-16 units, a binary one's bytes.
        value_bytes = value_length * 2 if value_type == 1 else value_length
        yield key, data[value:value + value_bytes], value_type, (value + value_bytes + 3) & ~3, block_end
        off = (block_end + 3) & ~3


def read_version(data):
    blocks = list(version_blocks(data, 0, len(data)))
    if not blocks or blocks[0][0] != "VS_VERSION_INFO":
        raise PeError("RT_VERSION does not start with VS_VERSION_INFO")
    _, fixed, _, children, end = blocks[0]
    if len(fixed) < 52:
        raise PeError("no VS_FIXEDFILEINFO")
    signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise PeError(f"VS_FIXEDFILEINFO signature 0x{signature:08x}")
    strings = {}
    for key, _, _, sub, sub_end in version_blocks(data, children, end):
        if key != "StringFileInfo":
            continue
        for _table, _, _, s, s_end in version_blocks(data, sub, sub_end):
            for name, value, _, _, _ in version_blocks(data, s, s_end):
                strings.setdefault(name, value.decode("utf-16-le").rstrip("\0"))
    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return dotted(fms, fls), dotted(pms, pls), strings


def check_file(path, version, machine):
    faults = []
    name = os.path.basename(path)
    with open(path, "rb") as f:
        pe = PeFile(f.read())
    if pe.machine != MACHINES[machine]:
        faults.append(f"machine 0x{pe.machine:04x}, not {machine}")
    res = pe.resources()
    versions = [data for (t, _), data in res.items() if t == RT_VERSION]
    if not versions:
        faults.append("no version information (RT_VERSION)")
    else:
        file_version, product_version, strings = read_version(versions[0])
        want = version + ".0"
        if file_version != want:
            faults.append(f"FileVersion {file_version} is not {want}")
        if product_version != want:
            faults.append(f"ProductVersion {product_version} is not {want}")
        for key, expected in (("ProductName", "Gyrelot"), ("FileVersion", want), ("ProductVersion", version),
                              ("OriginalFilename", name)):
            got = strings.get(key)
            if got != expected:
                faults.append(f"string {key} is {got!r}, not {expected!r}")
    if name in PROGRAMS:
        manifest = res.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
        if not manifest:
            faults.append("no manifest (RT_MANIFEST 1)")
        else:
            for needle in ('level="asInvoker"', 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'):
                if needle not in manifest:
                    faults.append(f"the manifest lacks {needle}")
        group = res.get((RT_GROUP_ICON, 1))
        if not group:
            faults.append("no icon group 1")
        else:
            count = struct.unpack_from("<H", group, 4)[0]
            sizes = []
            for i in range(count):
                width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                sizes.append(width or 256)
                if (RT_ICON, icon_id) not in res:
                    faults.append(f"icon image {icon_id} is missing")
            if sorted(sizes) != [16, 32, 48, 256]:
                faults.append(f"icon sizes {sorted(sizes)}, not [16, 32, 48, 256]")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the build's bin folder (build/win32/bin)")
    parser.add_argument("--version", help="the project version, e.g. 1.0.0 (default: the one the build's "
                                           "configure wrote into gyrelot-version.txt beside the bin folder)")
    parser.add_argument("--machine", choices=sorted(MACHINES), default="i386",
                        help="the machine type the files must have (default: %(default)s)")
    args = parser.parse_args()
    if not os.path.isdir(args.bin):
        print(f"check_pe_resources: {args.bin} not found: build that preset first", file=sys.stderr)
        return 2
    if args.version is None:
        version_file = os.path.join(os.path.dirname(os.path.abspath(args.bin)), "gyrelot-version.txt")
        if not os.path.isfile(version_file):
            print(f"check_pe_resources: {version_file} not found: configure that preset first", file=sys.stderr)
            return 2
        with open(version_file) as f:
            args.version = f.read().strip()
    failed = False
    for name in PROGRAMS + DLLS:
        path = os.path.join(args.bin, name)
        if not os.path.isfile(path):
            print(f"MISSING {name}: not in {args.bin}", file=sys.stderr)
            return 2
        try:
            faults = check_file(path, args.version, args.machine)
        except (PeError, struct.error, UnicodeDecodeError) as e:
            faults = [f"unreadable: {e}"]
        if faults:
            failed = True
            for fault in faults:
                print(f"FAIL {name}: {fault}")
        else:
            print(f"ok   {name}: {args.version}.0, {args.machine}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
