#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""Writes the PE checksum into a Windows executable's header, in place.

The linker leaves it 0; signing (osslsigncode) writes it, and so does removing a
signature. With the checksum already in the unsigned release, the signed .exe with its
signature removed is the unsigned one byte for byte, which lets anyone check a signed
download against a rebuild of its commit.

usage: pe_checksum.py PROGRAM.exe        Needs Debian's python3-pefile."""
import sys

import pefile


def main(path):
    pe = pefile.PE(path)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    data = pe.write()
    pe.close()
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
