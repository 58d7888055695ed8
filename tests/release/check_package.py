#!/usr/bin/python3
"""Checks the release that scripts/package-win32.sh made, without running it (so
also where the kernel cannot run the 32-bit installer): lists the zip and the installer with
7z and checks

  - both names carry the build's version and architecture;
  - the zip holds exactly the installation's folder Gyrelot-<version>-<arch>/: the
    programs, the DLLs, update.ini and the whole asset pack (GameSkin/...), and
    nothing else (no test programs, no lastVer.txt);
  - its update.ini names the update server and the lobby program (host=, ExeName=);
  - the installer holds the same files and the uninstaller it writes;
  - the installer script (packaging/gyrelot.nsi) installs per user and has the
    uninstaller's parts: the Uninstall key with its values, the uninstall section
    that removes the files, the shortcut and the key.

Exits 0 when all hold, 1 naming each fault, 2 when the release is missing.

  check_package.py --build build/win32 --arch win32
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM_FILES = ["Gyrelot.exe", "update.exe", "Corvane.dll", "Peltrix.dll", "Durnix.dll", "update.ini"]


def listing(archive):
    """The file paths 7z lists in an archive (folders left out), with "/" separators."""
    out = subprocess.run(["7z", "l", "-slt", "-ba", archive], check=True, capture_output=True, text=True).stdout
    paths, path, folder = [], None, False
    for line in out.splitlines() + [""]:
        if line.startswith("Path = "):
            path = line[len("Path = "):].replace("\\", "/")
        elif line.startswith("Folder = "):
            folder = line.endswith("+")
        elif line.startswith("Attributes = ") and line[len("Attributes = "):].startswith("D"):
            folder = True
        elif not line.strip() and path is not None:
            if not folder:
                paths.append(path)
            path, folder = None, False
    return sorted(paths)


def asset_pack(root):
    """The asset pack's files as the build copies them: GameSkin/... ."""
    base = os.path.join(root, "assets", "gyrelot")
    found = []
    for folder, _, names in os.walk(os.path.join(base, "GameSkin")):
        for n in names:
            found.append(os.path.relpath(os.path.join(folder, n), base).replace(os.sep, "/"))
    return found


def check_script(path):
    """The installer script's per-user install and uninstaller parts."""
    faults = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    def section(name):
        m = re.search(r'^Section "%s"(.*?)^SectionEnd' % re.escape(name), text, re.S | re.M)
        return m.group(1) if m else ""
    required = {
        "per-user rights": r"^RequestExecutionLevel user$",
        "per-user folder": r'^InstallDir "\$LOCALAPPDATA\\Programs\\Gyrelot"$',
        "the uninstaller written": r'WriteUninstaller "\$INSTDIR\\uninstall\.exe"',
        "the host written into update.ini": r'WriteINIStr "\$INSTDIR\\update\.ini" "update" "host" "\$Host"',
        "the Start menu shortcut to the updater": r'CreateShortcut "[^"]+\.lnk" "\$INSTDIR\\update\.exe"',
        "/HOST= read from the command line": r'GetOptions\} \$R0 "/HOST=" \$Host',
    }
    for what, pattern in required.items():
        if not re.search(pattern, text, re.M):
            faults.append(f"the installer script lacks {what}")
    for value in ("DisplayName", "DisplayVersion", "Publisher", "UninstallString"):
        if not re.search(r'WriteReg\w+ HKCU "\$\{UNINST_KEY\}" "%s"' % value, text):
            faults.append(f"the Uninstall key lacks {value}")
    if not re.search(r'^!define UNINST_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Gyrelot"$', text, re.M):
        faults.append("the Uninstall key is not HKCU's ...\\Uninstall\\Gyrelot")
    uninstall = section("Uninstall")
    if not uninstall:
        faults.append('the installer script has no Section "Uninstall"')
    else:
        for name in PROGRAM_FILES + ["uninstall.exe"]:
            if f'Delete "$INSTDIR\\{name}"' not in uninstall:
                faults.append(f"the uninstaller does not remove {name}")
        for needle in ('RMDir /r "$INSTDIR\\GameSkin"', 'DeleteRegKey HKCU "${UNINST_KEY}"', 'RMDir "${STARTMENU}"',
                       'RMDir "$INSTDIR"'):
            if needle not in uninstall:
                faults.append(f"the uninstaller lacks {needle}")
        if not re.search(r'Delete "\$\{STARTMENU\}\\[^"]+\.lnk"', uninstall):
            faults.append("the uninstaller does not remove the shortcut")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder (build/win32)")
    parser.add_argument("--arch", default="win32", choices=("win32", "win64"), help="default: %(default)s")
    args = parser.parse_args()
    version_file = os.path.join(args.build, "gyrelot-version.txt")
    if not os.path.isfile(version_file):
        print(f"check_package: {version_file} not found: configure and build {args.build} first", file=sys.stderr)
        return 2
    with open(version_file) as f:
        version = f.read().strip()
    name = f"Gyrelot-{version}-{args.arch}"
    zip_path = os.path.join(args.build, "package", name + ".zip")
    setup_path = os.path.join(args.build, "package", name + "-setup.exe")
    for path in (zip_path, setup_path):
        if not os.path.isfile(path):
            print(f"check_package: {path} not found: run scripts/package-win32.sh first", file=sys.stderr)
            return 2

    faults = []
    expected = sorted(PROGRAM_FILES + asset_pack(ROOT))
    if len(expected) < len(PROGRAM_FILES) + 5:
        faults.append(f"the asset pack in {ROOT}/assets/gyrelot/GameSkin looks empty")
    in_zip = listing(zip_path)
    want_zip = sorted(f"{name}/{p}" for p in expected)
    for p in sorted(set(want_zip) - set(in_zip)):
        faults.append(f"the zip lacks {p}")
    for p in sorted(set(in_zip) - set(want_zip)):
        faults.append(f"the zip holds {p}, which is not part of an installation")
    ini = subprocess.run(["7z", "x", "-so", zip_path, f"{name}/update.ini"], capture_output=True).stdout
    ini_text = ini.decode("ascii", "replace")
    for line in ("[update]", "host=127.0.0.1", "ExeName=Halvo.exe"):
        if line not in ini_text.splitlines():
            faults.append(f"the zip's update.ini lacks the line {line!r}")

    in_setup = [p for p in listing(setup_path) if not p.startswith("$PLUGINSDIR/")]
    want_setup = sorted(expected + ["uninstall.exe"])
    for p in sorted(set(want_setup) - set(in_setup)):
        faults.append(f"the installer lacks {p}")
    for p in sorted(set(in_setup) - set(want_setup)):
        faults.append(f"the installer holds {p}, which is not part of an installation")

    faults += check_script(os.path.join(ROOT, "packaging", "gyrelot.nsi"))
    for fault in faults:
        print(f"FAIL {fault}")
    if faults:
        return 1
    print(f"ok   {os.path.basename(zip_path)}: {len(in_zip)} files")
    print(f"ok   {os.path.basename(setup_path)}: {len(in_setup)} files, with the uninstaller")
    return 0


if __name__ == "__main__":
    sys.exit(main())
