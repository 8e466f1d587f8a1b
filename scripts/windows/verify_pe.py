#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""Checks the Windows executable from Linux, as Windows will read it: a 64-bit (PE32+,
x86-64) program for the GUI subsystem, its version resource and its manifest (Windows 10
and 11 declared as supported), no icon, and imports from DLLs that every Windows has
(nothing from MinGW's runtime or a third-party DLL that would have to travel beside it).
Its hardening: address space layout randomisation with high-entropy addresses, data
execution prevention, GCC's stack protector linked in; and no link time in its header,
so that two builds of one commit are the same bytes.

usage: verify_pe.py orbitick-upgrade.exe      (exit status 0 when every check passes)
Needs Debian's python3-pefile."""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

PRODUCT = "Upgrade Orbitick Bootloader Step 2"
VERSION_STRINGS = {
    "FileDescription": PRODUCT,
    "ProductName": PRODUCT,
    "FileVersion": "1.0.0",
    "ProductVersion": "1.0.0",
}
NUMERIC_VERSION = (1, 0, 0, 0)

# DLLs that ship with Windows 10 and 11.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "dwrite.dll",
    "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY_V1 = "{urn:schemas-microsoft-com:compatibility.v1}"
# The supportedOS identifier that stands for Windows 10 and Windows 11.
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

DLL_CHARACTERISTICS = ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
                       "IMAGE_DLLCHARACTERISTICS_NX_COMPAT")
# libssp's failure report, linked in with the stack protector's check (__stack_chk_fail).
STACK_PROTECTOR_MARK = b"*** stack smashing detected ***"


def resources_of_type(pe, type_name):
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    wanted = pefile.RESOURCE_TYPE[type_name]
    found = []
    for rtype in directory.entries if directory else []:
        if rtype.id == wanted:
            for name in rtype.directory.entries:
                for language in name.directory.entries:
                    found.append((name.id, language.data.struct))
    return found


def version_strings(pe):
    strings = {}
    for file_info in getattr(pe, "FileInfo", None) or []:
        for entry in file_info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def numeric_versions(pe):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None, None
    info = fixed[0]

    def split(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    return (split(info.FileVersionMS, info.FileVersionLS),
            split(info.ProductVersionMS, info.ProductVersionLS))


def manifest_findings(text):
    """(execution level, uiAccess, common controls versions) from the manifest's XML."""
    root = ElementTree.fromstring(text)
    level = root.find(f".//{ASM_V3}requestedExecutionLevel")
    if level is None:
        level = root.find(f".//{ASM_V1}requestedExecutionLevel")
    controls = [identity.get("version")
                for identity in root.iter(f"{ASM_V1}assemblyIdentity")
                if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    systems = [system.get("Id") for system in root.iter(f"{COMPATIBILITY_V1}supportedOS")]
    return (level.get("level") if level is not None else None,
            level.get("uiAccess") if level is not None else None,
            controls, systems)


def main(path):
    pe = pefile.PE(path)
    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)

    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "x86-64 machine")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "PE32+")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    check(subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          f"Windows GUI subsystem, no console (subsystem {subsystem})")

    strings = version_strings(pe)
    for key, wanted in VERSION_STRINGS.items():
        check(strings.get(key) == wanted, f"{key} is {wanted!r} (found {strings.get(key)!r})")
    file_version, product_version = numeric_versions(pe)
    check(file_version == NUMERIC_VERSION, f"numeric file version {NUMERIC_VERSION} (found {file_version})")
    check(product_version == NUMERIC_VERSION,
          f"numeric product version {NUMERIC_VERSION} (found {product_version})")
    check(len(resources_of_type(pe, "RT_VERSION")) == 1, "exactly one version resource")

    manifests = resources_of_type(pe, "RT_MANIFEST")
    check([name for name, _ in manifests] == [1], "one manifest, for the process (resource id 1)")
    if manifests:
        data = manifests[0][1]
        text = pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
        try:
            level, ui_access, controls, systems = manifest_findings(text)
        except ElementTree.ParseError as error:
            level, ui_access, controls, systems = None, None, [], []
            check(False, f"manifest is well-formed XML ({error})")
        check(level == "asInvoker", f"runs as invoker, no elevation (found {level!r})")
        check(ui_access == "false", f"uiAccess false (found {ui_access!r})")
        check(controls == ["6.0.0.0"], f"depends on Common Controls 6.0.0.0 (found {controls})")
        check(WINDOWS_10_AND_11 in systems, f"declares Windows 10 and 11 as supported (found {systems})")

    icons = resources_of_type(pe, "RT_ICON") + resources_of_type(pe, "RT_GROUP_ICON")
    check(not icons, f"no icon resource (found {len(icons)})")

    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    for name in DLL_CHARACTERISTICS:
        check(characteristics & pefile.DLL_CHARACTERISTICS[name] != 0,
              name.replace("IMAGE_DLLCHARACTERISTICS_", "") + " set")
    check(pe.__data__.find(STACK_PROTECTOR_MARK) != -1, "built with the stack protector (libssp linked in)")
    stamp = pe.FILE_HEADER.TimeDateStamp
    check(stamp == 0, f"no link time in the header (found {stamp})")

    dlls = sorted(entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    others = [dll for dll in dlls if dll not in SYSTEM_DLLS]
    print("      imports: " + " ".join(dlls))
    check(bool(dlls) and not others, "imports only Windows system DLLs"
          + (f" (not: {', '.join(others)})" if others else ""))

    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
