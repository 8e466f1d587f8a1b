#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""What the release's programs are made of, from the linker's own map of their link:
the parts it put in, the component each part belongs to (packaging/third-party/), the
notices, the check that every part has one, the source packages and the SBOM.

    third_party.py parts MAP TREE [--deps PREFIX]
        every archive member and object the linker put into the program, and its
        component ("-" when none is known)
    third_party.py check-exe MAP TREE --deps PREFIX --notices THIRD-PARTY-NOTICES.txt
        fails when a part has no section in the notices and is not in the no-notice list
    third_party.py check-deb MAP TREE --copyright packaging/linux/copyright
        the same for the Debian package's program against its copyright file
    third_party.py sources --exe MAP TREE --deb MAP TREE --deps PREFIX
        "SOURCE VERSION" of every Debian source package compiled into either program
        whose licence asks for its source (the GCC runtime's and the C library's start
        files' do not)
    third_party.py notices OUT --exe MAP TREE --deps PREFIX --sources DIR --exe-name NAME
        --source-archive NAME
        THIRD-PARTY-NOTICES.txt for the .exe (Windows line ends)
    third_party.py sbom OUT --exe MAP TREE --deb MAP TREE --deps PREFIX --sources DIR
        --facts FILE
        the CycloneDX SBOM of both programs
    third_party.py check-sbom SBOM --notices FILE --release RELEASE.txt --firmware IMAGE
        the SBOM's components are the notices' and its firmware is RELEASE.txt's, with
        the version in the image's own header
    third_party.py sbom-firmware OUT --facts FILE
        the SBOM's firmware component alone, made as sbom makes it (for a build that has
        no release around it: tests/another_firmware.sh)
    third_party.py check-firmware SBOM --firmware IMAGE
        the SBOM's firmware is IMAGE: its file name, size, SHA-256 and the version in
        its own header
    third_party.py check-texts --notices FILE --sources DIR
        every text the notices reproduce is the same as in its source package

--components and --no-notice name other lists than packaging/third-party/'s (the
release check uses that to show that the check fails without an entry).
"""

import argparse
import fnmatch
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RULE = "#" * 78


class Failure(Exception):
    pass


# ---- packaging/third-party/


def read_paragraphs(path):
    """deb822-like paragraphs; # lines are comments; continuation lines start with a space."""
    paragraphs, current, field = [], {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if current:
                    paragraphs.append(current)
                current, field = {}, None
                continue
            if line[0] in " \t" and field:
                current[field] += " " + line.strip()
                continue
            field, _, value = line.partition(":")
            current[field] = value.strip()
    if current:
        paragraphs.append(current)
    return paragraphs


def read_components(path):
    components = []
    for p in read_paragraphs(path):
        components.append({
            "name": p["Component"],
            "sources": p.get("Source", "").split(),
            "package": p.get("Package"),
            "licence": p["Licence"],
            "supplier": p["Supplier"],
            "parts": p.get("Parts", "").split(),
            "notice": p.get("Notice"),
            "acknowledgement": p.get("Acknowledgement"),
        })
    return components


def read_no_notice(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pattern, component = line.split(None, 1)
            rules.append((pattern, component.strip()))
    return rules


def matches(pattern, part):
    if pattern.startswith("re:"):
        return re.search(pattern[3:], part) is not None
    return fnmatch.fnmatchcase(part, pattern)


# ---- the linker's map


def dpkg_owner(path):
    """The Debian package that installed PATH, trying the paths a merged /usr gives it."""
    candidates = [path, os.path.realpath(path)]
    for c in list(candidates):
        if c.startswith("/usr/"):
            candidates.append(c[4:])
        else:
            candidates.append("/usr" + c)
    for c in candidates:
        r = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True)
        if r.returncode == 0:
            for line in r.stdout.splitlines():
                package, _, owned = line.partition(": ")
                if owned == c and "," not in package:
                    return package.split(":")[0]
    return None


class Link:
    """The parts of one program's link, from ld's map (-Map): the archive members it
    included (the map's first section) and the object files it loaded (its LOAD lines).
    Shared libraries are not parts: the Linux program's are read from its dynamic
    section."""

    def __init__(self, map_path, tree, deps=None):
        self.tree = os.path.realpath(tree)
        self.deps = os.path.realpath(deps) if deps else None
        self.owners = {}
        with open(map_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        members = text.split("\nDiscarded input sections", 1)[0]
        found = set()
        for line in members.splitlines():
            m = re.match(r"^(\S+?\.a)\(([^()]+)\)(\s|$)", line)
            if m:
                found.add((m.group(1), m.group(2)))
        for m in re.finditer(r"^LOAD (\S+)$", text, re.M):
            path = m.group(1)
            if re.search(r"\.(o|obj|res)$", path):
                found.add((path, None))
        if not found:
            raise Failure(f"{map_path}: no archive member or object in the map")
        self.parts = sorted({self.name(path, member) for path, member in found})

    def origin(self, path):
        full = os.path.realpath(os.path.join(self.tree, path))
        if self.deps and (full + "/").startswith(self.deps + "/"):
            return "deps", full
        if (full + "/").startswith(self.tree + "/"):
            return "build", full
        if full not in self.owners:
            self.owners[full] = dpkg_owner(os.path.normpath(os.path.join(self.tree, path))) or "unknown"
        return self.owners[full], full

    def name(self, path, member):
        origin, full = self.origin(path)
        base = os.path.basename(full)
        return f"{origin}:{base}({member})" if member else f"{origin}:{base}"


def classify(parts, components, no_notice):
    """(part, component name or None, True when the part needs no notice) for each part."""
    result = []
    for part in parts:
        rule = next((c for p, c in no_notice if matches(p, part)), None)
        if rule:
            result.append((part, rule, True))
            continue
        component = next((c["name"] for c in components if any(matches(p, part) for p in c["parts"])), None)
        result.append((part, component, False))
    return result


# ---- facts about Debian packages


def dpkg_fields(package, fields="${Version}\t${source:Package}\t${source:Version}"):
    r = subprocess.run(["dpkg-query", "-W", "-f", fields, package], capture_output=True, text=True)
    if r.returncode != 0 or not r.stdout:
        raise Failure(f"dpkg-query: {package} is not installed")
    return r.stdout.split("\t")


def deps_sources(deps):
    """What scripts/windows/build-deps.sh built: source package -> version."""
    record = os.path.join(deps, "debian-sources")
    if not os.path.exists(record):
        raise Failure(f"{record} is missing: run scripts/windows/build-deps.sh")
    with open(record, encoding="utf-8") as f:
        return dict(line.split() for line in f if line.strip())


def upstream_tarball(files, what):
    pattern = {"orig": r"\.orig\.tar\.[a-z0-9]+$", "debian": r"\.debian\.tar\.[a-z0-9]+$"}[what]
    found = [f for f in files if re.search(pattern, f)]
    if len(found) != 1:
        raise Failure(f"no single {what} tarball in {files}")
    return found[0]


def dsc_name(source, version):
    return f"{source}_{version.split(':', 1)[-1]}.dsc"


def dsc_files(path):
    """The files a .dsc lists under Checksums-Sha256: name -> (sha256, size)."""
    files, inside = {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Checksums-Sha256:"):
                inside = True
                continue
            if inside:
                if not line.startswith(" "):
                    break
                sha, size, name = line.split()
                files[name] = (sha, int(size))
    return files


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def archive_dsc_sha256(source, version):
    """The SHA-256 of a source package's .dsc as the archive's index lists it (the
    private apt configuration of scripts/debian-sources.sh, in APT_CONFIG), or None."""
    r = subprocess.run(["apt-cache", "showsrc", "--only-source", source], capture_output=True, text=True)
    for stanza in r.stdout.split("\n\n"):
        if re.search(rf"^Version: {re.escape(version)}$", stanza, re.M):
            m = re.search(rf"^ ([0-9a-f]{{64}}) \d+ {re.escape(dsc_name(source, version))}$", stanza, re.M)
            if m:
                return m.group(1)
    return None


# ---- one program's components


class Program:
    """A program's link parts grouped by component, with each component's facts."""

    def __init__(self, link, components, no_notice, deps=None):
        self.components = components
        self.classified = classify(link.parts, components, no_notice)
        self.deps_record = deps_sources(deps) if deps else {}
        self.used = {}   # name -> {"parts": [...], "origins": set()}
        for part, component, _ in self.classified:
            if component:
                entry = self.used.setdefault(component, {"parts": [], "origins": set()})
                entry["parts"].append(part)
                entry["origins"].add(part.split(":", 1)[0])

    def unknown(self):
        return [part for part, component, _ in self.classified if component is None]

    def component(self, name):
        return next(c for c in self.components if c["name"] == name)

    def facts(self, name):
        """version, Debian source package, its version, binary package (or None)."""
        c = self.component(name)
        origins = self.used[name]["origins"]
        if origins == {"build"} and not c["package"]:
            return None  # the program itself
        if c["package"]:
            version, source, source_version = dpkg_fields(c["package"])
            return version, source, source_version, c["package"]
        if origins == {"deps"}:
            for source in c["sources"]:
                if source in self.deps_record:
                    return self.deps_record[source], source, self.deps_record[source], None
            raise Failure(f"{name}: none of {c['sources']} in what build-deps.sh built")
        packages = sorted(o for o in origins if o not in ("deps", "build"))
        found = {p: dpkg_fields(p) for p in packages}
        if not packages or len({tuple(f[1:]) for f in found.values()}) != 1 or len(packages) != len(origins):
            raise Failure(f"{name}: its parts come from {sorted(origins)}, not from one source package")
        version, source, source_version = found[packages[0]]
        return version, source, source_version, packages[0]

    def static_components(self):
        """Names of the third-party components, in the order of the components list."""
        return [c["name"] for c in self.components if c["name"] in self.used and self.facts(c["name"])]


def load_lists(args):
    return read_components(args.components), read_no_notice(args.no_notice)


def program(args, which):
    components, no_notice = load_lists(args)
    map_path, tree = getattr(args, which)
    deps = args.deps if which == "exe" else None
    return Program(Link(map_path, tree, deps), components, no_notice, deps)


# ---- notices


def notice_sections(path):
    """Component name -> its section's text, from a THIRD-PARTY-NOTICES.txt."""
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    sections = {}
    for block in text.split(RULE + "\n")[1:]:
        m = re.match(r"Component: (.+)\n", block)
        if m:
            sections[m.group(1)] = block
    return sections


def source_text(sources, source, version, member):
    """A file of a Debian source package: debian/... from Debian's tarball, the others
    from the upstream tarball (its top folder left out)."""
    dsc = os.path.join(sources, dsc_name(source, version))
    files = dsc_files(dsc)
    if member.startswith("debian/"):
        tarball = upstream_tarball(files, "debian")
        wanted = lambda name: name == member
    else:
        tarball = upstream_tarball(files, "orig")
        wanted = lambda name: name.split("/", 1)[-1] == member
    with tarfile.open(os.path.join(sources, tarball)) as tar:
        for info in tar:
            if info.isfile() and wanted(info.name):
                return tar.extractfile(info).read().decode("utf-8", errors="replace")
    raise Failure(f"{member} is not in {tarball}")


def juce_modules(parts):
    return sorted({re.sub(r"\.cpp\.o(bj)?\)$", "", p.split("(", 1)[1]) for p in parts if "(juce_" in p})


def write_notices(args):
    exe = program(args, "exe")
    missing = exe.unknown()
    if missing:
        raise Failure("no component for: " + ", ".join(missing))
    names = exe.static_components()
    out = [
        f"Third-party notices for {args.exe_name}",
        "",
        f"{args.exe_name} is free software under the GNU General Public License,",
        "version 3 or later (LICENSE.txt beside this file). The components below are",
        "compiled into it. For each: its exact version, its licence, the Debian source",
        "package it was built from, and the copyright and permission notices that its",
        "licence requires, as that source package carries them. The source of every",
        f"component is in {args.source_archive}, published",
        "beside this download.",
        "",
    ]
    for name in names:
        c = exe.component(name)
        version = exe.facts(name)[0]
        out.append(f"  {name} {version}: {c['licence']}")
    for name in names:
        c = exe.component(name)
        version, source, source_version, _ = exe.facts(name)
        archives = sorted({re.sub(r"^[^:]*:([^(]*).*", r"\1", p) for p in exe.used[name]["parts"]})
        out += ["", RULE, f"Component: {name}", f"Version: {version}", f"Licence: {c['licence']}",
                f"Supplier: {c['supplier']}", f"Debian source package: {source} {source_version}",
                "Linked: statically, from " + ", ".join(archives)]
        if name == "JUCE":
            out.append("JUCE modules: " + ", ".join(juce_modules(exe.used[name]["parts"])) +
                       " (juce_core, juce_events, juce_audio_basics and juce_audio_devices under"
                       " ISC, the others under their GPL-3.0 option)")
        if c["acknowledgement"]:
            out += ["", c["acknowledgement"]]
        notice = c["notice"] or ""
        if notice.startswith("none:"):
            out += ["", "No notice required: " + notice[5:].strip() + "."]
            continue
        for member in notice.split():
            text = source_text(args.sources, source, source_version, member)
            out += ["", f"--- {member} ({source} {source_version}) ---", "", text.rstrip("\n")]
    text = "\n".join(out) + "\n"
    with open(args.out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


# ---- the checks


def report_program(prog):
    by_component = {}
    for part, component, no_notice in prog.classified:
        by_component.setdefault(component or "-", []).append(part + ("  (no notice needed)" if no_notice else ""))
    for component in sorted(by_component):
        print(f"{component}:")
        for part in by_component[component]:
            print(f"    {part}")


def verdict(args, prog, missing, what_is_missing, all_covered):
    """Prints the parts a check found without their notice, or that every part has one."""
    if args.verbose:
        report_program(prog)
    if missing:
        print(f"{len(missing)} {what_is_missing}:")
        for line in missing:
            print("  " + line)
        return 1
    print(f"{len(prog.classified)} link parts, {all_covered}")
    return 0


def check_exe(args):
    exe = program(args, "exe")
    sections = notice_sections(args.notices)
    missing = []
    for part, component, no_notice in exe.classified:
        if no_notice:
            continue
        if component is None:
            missing.append(f"{part}: in no component of {os.path.relpath(args.components, ROOT)}")
        elif component not in sections and exe.facts(component):
            missing.append(f"{part}: {component} has no section in {os.path.basename(args.notices)}")
    return verdict(args, exe, missing, "part(s) of the link without a notice",
                   "each with a notice or in the no-notice list")


def copyright_files(path):
    """The Files: patterns of a Debian copyright file, and the licence of each."""
    found = {}
    for p in read_paragraphs(path):
        if "Files" in p:
            for pattern in p["Files"].split():
                found[pattern] = p.get("License", "").split("\n")[0]
    return found


def check_deb(args):
    prog = program(args, "deb")
    files = copyright_files(args.copyright)
    missing = []
    for part, component, no_notice in prog.classified:
        if no_notice:
            continue
        if component is None:
            missing.append(f"{part}: in no component of {os.path.relpath(args.components, ROOT)}")
        elif component == "JUCE":
            module = juce_modules([part])[0]
            if f"modules/{module}/*" not in files:
                missing.append(f"{part}: no \"Files: modules/{module}/*\" stanza in {args.copyright}")
        elif prog.facts(component) is None:
            if "*" not in files:
                missing.append(f"{part}: no \"Files: *\" stanza for the program's own sources")
        else:
            missing.append(f"{part}: {component} is compiled in; {args.copyright} has no stanza for it")
    return verdict(args, prog, missing, "part(s) of the Debian package's program without a copyright stanza",
                   f"each covered by {os.path.basename(args.copyright)} or the no-notice list")


def sources(args):
    found = set()
    for which in ("exe", "deb"):
        prog = program(args, which)
        if prog.unknown():
            raise Failure(f"{which}: no component for: " + ", ".join(prog.unknown()))
        for name in prog.static_components():
            if (prog.component(name)["notice"] or "").startswith("none:"):
                continue
            _, source, source_version, _ = prog.facts(name)
            found.add((source, source_version))
    for source, version in sorted(found):
        print(source, version)
    return 0


# ---- the SBOM


def purl(package, version, arch):
    quoted = version.replace("%", "%25").replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{package}@{quoted}?arch={arch}"


def needed_libraries(program_path):
    r = subprocess.run(["readelf", "-d", program_path], capture_output=True, text=True, check=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", r.stdout)


def library_path(soname):
    r = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        m = re.match(rf"\s+{re.escape(soname)} \((.+)\) => (.+)$", line)
        if m and "x86-64" in m.group(1):
            return m.group(2)
    raise Failure(f"{soname}: not found by ldconfig")


def read_facts(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


FIRMWARE_REF = "firmware"


def firmware_component(supplier, facts):
    return {
        "type": "firmware",
        "bom-ref": FIRMWARE_REF,
        "supplier": {"name": supplier},
        "name": facts["firmware_name"],
        "version": facts["firmware_version"],
        "description": "the Orbitick firmware image the program writes, embedded in both programs",
        "hashes": [{"alg": "SHA-256", "content": facts["firmware_sha256"]}],
        "properties": [{"name": "orbitick:size", "value": f"{facts['firmware_size']} bytes"}],
    }


def image_version(path):
    """The version text of the image's own header field (the high half of the word at
    byte 4), in the bootloader's code: stage in bits 15-14 (release, beta, alpha),
    major in 13-7, minor in 6-0. None for stage 3, which no text encodes to."""
    with open(path, "rb") as f:
        f.seek(6)
        raw = f.read(2)
    if len(raw) != 2:
        return None
    code = int.from_bytes(raw, "little")
    stage = code >> 14
    if stage == 3:
        return None
    return f"{(code >> 7) & 127}.{code & 127}" + ("", "-beta", "-alpha")[stage]


def firmware_problems(document, image):
    """What differs between the SBOM's firmware component and the image file."""
    firmware = [c for c in document["components"] if c["type"] == "firmware"]
    if len(firmware) != 1:
        return [f"{len(firmware)} firmware components, one expected"]
    fw, problems = firmware[0], []
    version = image_version(image)
    if fw["version"] != version:
        problems.append(f"firmware version {fw['version']}: the image's own version field says {version}")
    if fw["name"] != os.path.basename(image):
        problems.append(f"firmware {fw['name']}: the image is {os.path.basename(image)}")
    if fw["hashes"] != [{"alg": "SHA-256", "content": sha256_of(image)}]:
        problems.append(f"firmware hashes {fw['hashes']}: the image's SHA-256 is {sha256_of(image)}")
    if {"name": "orbitick:size", "value": f"{os.path.getsize(image)} bytes"} not in fw.get("properties", []):
        problems.append(f"firmware size: the image has {os.path.getsize(image)} bytes")
    return problems


def sbom_firmware(args):
    components, _ = load_lists(args)
    supplier = next(c for c in components if c["name"] == "Orbitick Upgrade")["supplier"]
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump({"components": [firmware_component(supplier, read_facts(args.facts))]}, f, indent=2,
                  ensure_ascii=False)
        f.write("\n")
    return 0


def check_firmware(args):
    with open(args.sbom, encoding="utf-8") as f:
        problems = firmware_problems(json.load(f), args.firmware)
    for line in problems:
        print(line)
    if not problems:
        print(f"the SBOM's firmware is {os.path.basename(args.firmware)}, version {image_version(args.firmware)}")
    return 1 if problems else 0


def sbom(args):
    components, no_notice = load_lists(args)
    facts = read_facts(args.facts)
    exe = program(args, "exe")
    deb = program(args, "deb")
    for which, prog in (("exe", exe), ("deb", deb)):
        if prog.unknown():
            raise Failure(f"{which}: no component for: " + ", ".join(prog.unknown()))
    by_name = {c["name"]: c for c in components}
    version = facts["version"]
    supplier = by_name["Orbitick Upgrade"]["supplier"]
    bom_components, dependencies = [], {}

    def library(ref, name, comp_version, source, source_version, package, linkage, in_archive):
        c = by_name[name]
        dsc = dsc_name(source, source_version)
        local = os.path.join(args.sources, dsc)
        dsc_sha = sha256_of(local) if in_archive and os.path.exists(local) else archive_dsc_sha256(source, source_version)
        entry = {
            "type": "library",
            "bom-ref": ref,
            "supplier": {"name": c["supplier"]},
            "name": name,
            "version": comp_version,
            "licenses": [{"expression": c["licence"]}],
            "purl": purl(package, comp_version, dpkg_fields(package, "${Architecture}")[0]) if package
                    else purl(source, source_version, "source"),
            "properties": [{"name": "orbitick:linkage", "value": v} for v in linkage] + [
                {"name": "orbitick:debian-source-package", "value": f"{source} {source_version}"},
            ],
        }
        if package:
            entry["properties"].append({"name": "orbitick:debian-package", "value": f"{package} {comp_version}"})
        reference = {"type": "distribution", "url": purl(source, source_version, "source"),
                     "comment": f"Debian source package {source} {source_version}: {dsc}" +
                                (f", in {facts['third_party_archive']}" if in_archive else "")}
        if dsc_sha:
            reference["hashes"] = [{"alg": "SHA-256", "content": dsc_sha}]
            entry["properties"].append({"name": "orbitick:debian-source-dsc-sha256", "value": dsc_sha})
        else:
            entry["properties"].append({"name": "orbitick:debian-source-dsc-sha256",
                                        "value": "unknown: the archive's index no longer lists this version"})
        entry["externalReferences"] = [reference]
        bom_components.append(entry)
        return ref

    firmware_ref = FIRMWARE_REF
    program_refs = {}
    for which, file_key, prog in (("win64", "exe", exe), ("deb", "deb", deb)):
        ref = f"{which}/{facts[file_key]}"
        program_refs[which] = ref
        bom_components.append({
            "type": "application",
            "bom-ref": ref,
            "supplier": {"name": supplier},
            "name": facts[file_key],
            "version": version,
            "description": {"win64": "the 64-bit Windows executable, everything linked statically",
                            "deb": "the Debian package; its program compiles JUCE in and loads the libraries below"}[which],
            "licenses": [{"expression": by_name["Orbitick Upgrade"]["licence"]}],
            "hashes": [{"alg": "SHA-256", "content": sha256_of(os.path.join(args.dist, facts[file_key]))}],
        })
        dependencies[ref] = [firmware_ref]
        linkage = "static" if which == "win64" else "compiled-in"
        for name in prog.static_components():
            comp_version, source, source_version, package = prog.facts(name)
            needs_source = not (by_name[name]["notice"] or "").startswith("none:")
            dependencies[ref].append(library(f"{which}/{source}/{name}", name, comp_version, source, source_version,
                                             package, [linkage], needs_source))

    # The Debian package's program: its shared libraries, each with the package that
    # provides it.
    deb_ref = program_refs["deb"]
    seen = set(dependencies[deb_ref])
    for soname in needed_libraries(args.program):
        package = dpkg_owner(library_path(soname))
        if not package:
            raise Failure(f"{soname}: no Debian package provides it")
        pkg_version, source, source_version = dpkg_fields(package)
        name = next((c["name"] for c in components if source in c["sources"]), None)
        if not name:
            raise Failure(f"{soname} ({package}, source {source}): no component in "
                          f"{os.path.relpath(args.components, ROOT)} names source package {source}")
        ref = f"deb/{source}/{name}"
        if ref in seen:
            existing = next(c for c in bom_components if c["bom-ref"] == ref)
            existing["properties"].insert(0, {"name": "orbitick:linkage", "value": f"dynamic: {soname} from {package}"})
            continue
        seen.add(ref)
        dependencies[deb_ref].append(library(ref, name, pkg_version, source, source_version, package,
                                             [f"dynamic: {soname} from {package}"], False))

    bom_components.append(firmware_component(supplier, facts))
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"orbitick-upgrade {version} {facts['commit']}")),
        "version": 1,
        "metadata": {
            "timestamp": facts["date"],
            "tools": {"components": [{"type": "application", "name": "scripts/third_party.py",
                                      "description": "the release's SBOM from the linker's maps, dpkg and the fetched sources"}]},
            "component": {
                "type": "application",
                "bom-ref": "release",
                "supplier": {"name": supplier},
                "name": facts["product"],
                "version": version,
                "licenses": [{"expression": by_name["Orbitick Upgrade"]["licence"]}],
                "properties": [{"name": "orbitick:commit", "value": facts["commit"]}],
            },
        },
        "components": bom_components,
        "dependencies": [{"ref": "release", "dependsOn": list(program_refs.values())}] +
                        [{"ref": ref, "dependsOn": refs} for ref, refs in dependencies.items()] +
                        [{"ref": c["bom-ref"], "dependsOn": []} for c in bom_components
                         if c["bom-ref"] not in dependencies],
    }
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    return 0


def check_texts(args):
    """Every text the notices reproduce is, byte for byte, the file of the source package
    it names, as the sources in DIR (the published archive, unpacked) hold it."""
    with open(args.notices, encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    headers = re.findall(r"^--- (\S+) \((\S+) (\S+)\) ---$", text, re.M)
    problems = []
    for member, source, version in headers:
        expected = f"--- {member} ({source} {version}) ---\n\n" + source_text(args.sources, source, version, member).rstrip("\n")
        if expected not in text:
            problems.append(f"{member} of {source} {version} differs from the source package's")
    for line in problems:
        print(line)
    if not headers:
        problems.append("no reproduced text in the notices")
    if not problems:
        print(f"{len(headers)} texts in the notices, each the same as in its source package")
    return 1 if problems else 0


def check_sbom(args):
    with open(args.sbom, encoding="utf-8") as f:
        document = json.load(f)
    problems = []
    components = {c["bom-ref"]: c for c in document["components"]}
    exe_ref = next(r for r in components if r.startswith("win64/"))
    exe_deps = next(d["dependsOn"] for d in document["dependencies"] if d["ref"] == exe_ref)
    in_sbom = {(components[r]["name"], components[r]["version"]) for r in exe_deps if components[r]["type"] == "library"}
    sections = notice_sections(args.notices)
    in_notices = set()
    for name, block in sections.items():
        m = re.search(r"^Version: (.+)$", block, re.M)
        in_notices.add((name, m.group(1) if m else "?"))
    for name, v in sorted(in_sbom - in_notices):
        problems.append(f"the SBOM's .exe has {name} {v}; the notices do not")
    for name, v in sorted(in_notices - in_sbom):
        problems.append(f"the notices have {name} {v}; the SBOM's .exe does not")
    for ref, c in components.items():
        if c["type"] != "library":
            continue
        for what in ("version", "licenses", "supplier", "purl"):
            if not c.get(what):
                problems.append(f"{ref}: no {what}")
        props = {p["name"] for p in c.get("properties", [])}
        for what in ("orbitick:linkage", "orbitick:debian-source-package"):
            if what not in props:
                problems.append(f"{ref}: no {what}")
    firmware = [c for c in document["components"] if c["type"] == "firmware"]
    with open(args.release, encoding="utf-8") as f:
        release = f.read()
    m = re.search(r"^firmware: *(\S+), (\d+) bytes, .* sha256 ([0-9a-f]{64})$", release, re.M)
    if len(firmware) != 1 or not m:
        problems.append("one firmware component and a firmware line in RELEASE.txt expected")
    else:
        fw = firmware[0]
        if fw["hashes"][0]["content"] != m.group(3):
            problems.append(f"firmware SHA-256 {fw['hashes'][0]['content']} differs from RELEASE.txt's {m.group(3)}")
        if fw["name"] != m.group(1):
            problems.append(f"firmware {fw['name']}: RELEASE.txt names {m.group(1)}")
        if {"name": "orbitick:size", "value": f"{m.group(2)} bytes"} not in fw.get("properties", []):
            problems.append(f"firmware size differs from RELEASE.txt's {m.group(2)} bytes")
        problems += firmware_problems(document, args.firmware)
    for line in problems:
        print(line)
    if not problems:
        print(f"the SBOM's .exe components are the notices' ({len(in_sbom)}), its firmware is RELEASE.txt's")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["parts", "check-exe", "check-deb", "sources", "notices", "sbom", "check-sbom",
                                            "check-texts", "sbom-firmware", "check-firmware"])
    parser.add_argument("positional", nargs="*")
    parser.add_argument("--components", default=os.path.join(ROOT, "packaging/third-party/components"))
    parser.add_argument("--no-notice", default=os.path.join(ROOT, "packaging/third-party/no-notice"))
    parser.add_argument("--exe", nargs=2, metavar=("MAP", "TREE"))
    parser.add_argument("--deb", nargs=2, metavar=("MAP", "TREE"))
    parser.add_argument("--deps")
    parser.add_argument("--notices")
    parser.add_argument("--copyright", default=os.path.join(ROOT, "packaging/linux/copyright"))
    parser.add_argument("--sources")
    parser.add_argument("--exe-name")
    parser.add_argument("--source-archive")
    parser.add_argument("--facts")
    parser.add_argument("--dist")
    parser.add_argument("--program")
    parser.add_argument("--release")
    parser.add_argument("--firmware")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    try:
        if args.command == "parts":
            map_path, tree = args.positional[:2]
            components, no_notice = load_lists(args)
            for part, component, no_notice_needed in classify(Link(map_path, tree, args.deps).parts, components, no_notice):
                print(f"{part}\t{component or '-'}{' (no notice needed)' if no_notice_needed else ''}")
            return 0
        if args.command in ("check-exe", "check-deb"):
            setattr(args, "exe" if args.command == "check-exe" else "deb", args.positional[:2])
            return check_exe(args) if args.command == "check-exe" else check_deb(args)
        if args.command == "sources":
            return sources(args)
        if args.command == "notices":
            args.out = args.positional[0]
            write_notices(args)
            return 0
        if args.command == "sbom":
            args.out = args.positional[0]
            return sbom(args)
        if args.command == "check-texts":
            return check_texts(args)
        if args.command in ("check-sbom", "check-firmware") and not args.firmware:
            raise Failure("--firmware IMAGE is needed: the SBOM's firmware is held against the image")
        if args.command == "check-sbom":
            args.sbom = args.positional[0]
            return check_sbom(args)
        if args.command == "sbom-firmware":
            args.out = args.positional[0]
            return sbom_firmware(args)
        if args.command == "check-firmware":
            args.sbom = args.positional[0]
            return check_firmware(args)
    except Failure as e:
        print(f"third_party.py {args.command}: {e}", file=sys.stderr)
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
