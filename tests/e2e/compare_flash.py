# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""Compares the simulated device's flash dump with a firmware image: every record's
page data must stand in flash under its page number, and nothing else."""
import struct
import sys

image = open(sys.argv[1], "rb").read()
dump = open(sys.argv[2], "rb").read()
expect_all = sys.argv[3] == "all"

count = struct.unpack_from("<I", image, 0)[0]
records = {}
for k in range(count):
    offset = 24 + 1032 * k
    page = struct.unpack_from("<I", image, offset)[0] & 0x7FFFFFFF
    records[page] = image[offset + 8: offset + 1032]

flash = {}
for offset in range(0, len(dump), 1028):
    page = struct.unpack_from("<I", dump, offset)[0]
    flash[page] = dump[offset + 4: offset + 1028]

wrong = [p for p, data in flash.items() if records.get(p) != data]
if wrong:
    sys.exit(f"flash pages differ from the image: {sorted(wrong)}")
if expect_all and set(flash) != set(records):
    sys.exit(f"flash holds {len(flash)} pages, the image {len(records)}")
print(f"flash holds {len(flash)} pages, each equal to the image's")
