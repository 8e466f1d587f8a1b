#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""Judges what the end-to-end scenarios left behind in the test guest.

    check-results.py RESULTS_FOLDER FIRMWARE_IMAGE [--only SCENARIO...]

For every scenario it checks what the simulated device recorded (flash, erased pages,
version, frames, protocol violations), what the guest observed (windows, exit codes),
and the texts on screen, read back from the screenshots with tesseract. A text passes
when it matches the expected one closely (OCR makes small slips) and matches it better
than any other text the program can show, so a wrong message fails.

Prints one line per check, the transaction-rate figure, and a closing count; exits
non-zero when any check failed.
"""

import difflib
import os
import re
import struct
import subprocess
import sys

# The program's texts, as the user sees them.
TEXTS = {
    "ready": "Orbitick connected, ready to upgrade.",
    "success": "Firmware upgraded successfully!\n\nYou may now delete all these utility programs",
    "no-device": "No Orbitick found, please check your USB connection.\n"
                 "The device should show \"UPG\", and have a green light.",
    "wrong-device": "Wrong device connected, please connect a Orbitick only (this is not for Vorlix II!)",
    "instrument": "Your device is either fully upgraded already, or still using the old Bootloader.\n\n"
                  "For the latter, please upgrade first using the \"Upgrade Orbitick Bootloader Part 1\" utility program.",
    "access-denied": "An internal error happened (support info:  E=Access denied (insufficient permissions))\n"
                     "To fix this, install the orbitick-upgrade package (or its udev rule), then unplug the Orbitick "
                     "and plug it in again.",
    "disconnected": "Upgrade failed: The device disconnected during communication, please check your USB connection",
    "no-reconnect": "Upgrade failed: Upgrade was successful, but failed to reconnect to the device after restarting",
    # The failures whose support info varies: the text up to it.
    "timed-out": "Upgrade failed: Timed out while communicating with device, please check your USB connection "
                 "(support info:",
    "unexpected": "Upgrade failed: Unexpected response from the device (support info:",
    "internal-error": "Upgrade failed: An internal error happened (support info:",
}

# Screenshot -> (expected text, button label or None) per scenario.
SHOTS = {
    "upgrade": [("ready", "ready", "Upgrade"), ("success", "success", "Exit")],
    "unplug-while-writing": [("ready", "ready", "Upgrade"), ("warning", "disconnected", "OK"),
                             ("failed", "disconnected", "Refresh"), ("ready-again", "ready", "Upgrade"),
                             ("success", "success", "Exit")],
    "no-device": [("no-device", "no-device", "Refresh"), ("ready", "ready", "Upgrade")],
    "wrong-device": [("wrong-device", "wrong-device", "Refresh")],
    "instrument": [("instrument", "instrument", "Refresh")],
    "access-denied": [("access-denied", "access-denied", "Refresh")],
    "quiet-idle": [("no-device", "no-device", "Refresh"), ("instrument", "instrument", "Refresh"),
                   ("ready", "ready", "Upgrade"), ("success", "success", "Exit")],
    "late-reply": [],  # the screenshots depend on how the first run ended: see check_late_reply
}

MATCH_THRESHOLD = 0.85
EMPTY_PAGES = list(range(22, 32))
VERSION = None  # the image's own version code (main reads it from the image's header)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, scenario, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print(f"{'PASS' if ok else 'FAIL'} {scenario}: {what}{(' (' + detail + ')') if detail else ''}")
        return ok


#--- the firmware image ----------------------------------------------------------
def read_image(path):
    data = open(path, "rb").read()
    count = struct.unpack_from("<I", data, 0)[0]
    iv = struct.unpack_from("<4I", data, 8)
    records = []
    for k in range(count):
        offset = 24 + 1032 * k
        word = struct.unpack_from("<I", data, offset)[0]
        records.append((word & 0x7FFFFFFF, word, data[offset + 8: offset + 8 + 1024]))
    return iv, records


def image_version(path):
    """The version code in the image's header: the high half of the word at byte 4."""
    return struct.unpack_from("<H", open(path, "rb").read(), 6)[0]


#--- what a device recorded --------------------------------------------------------
class Device:
    def __init__(self, folder):
        self.folder = folder
        self.state = {}
        self.violations = []
        self.frames = []
        self.events = []
        self.flash = {}
        path = os.path.join(folder, "state.txt")
        self.present = os.path.exists(path)
        if not self.present:
            return
        for line in open(path):
            key, _, value = line.rstrip("\n").partition("=")
            if key == "violation":
                self.violations.append(value)
            else:
                self.state[key] = value
        for line in open(os.path.join(folder, "frames.tsv")).readlines()[1:]:
            index, time, code, size, reply, fault = line.rstrip("\n").split("\t")
            self.frames.append((int(time), int(code, 16), int(size), int(reply, 16), fault))
        for line in open(os.path.join(folder, "events.tsv")):
            parts = line.rstrip("\n").split("\t")
            self.events.append((int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        flash = open(os.path.join(folder, "flash.bin"), "rb").read()
        offset = 0
        while offset + 8 <= len(flash):
            page, size = struct.unpack_from("<II", flash, offset)
            self.flash[page] = flash[offset + 8: offset + 8 + size]
            offset += 8 + size

    def number(self, key):
        return int(self.state.get(key, "-1"), 0)

    def erased(self):
        return [int(p) for p in self.state.get("erased", "").split()]

    def event_names(self):
        return [name for _, name, _ in self.events]

    def passes(self):
        """The frames of the verification pass (its first page chunk to the last CRC
        check before the IV) and of the writing pass (the IV to the restart command),
        of the last upgrade in the log."""
        codes = [f[1] for f in self.frames]
        if 0x38 not in codes or 0x01 not in codes:
            return None, None
        iv = len(codes) - 1 - codes[::-1].index(0x38)
        restart = codes.index(0x01, iv)
        queries = [i for i in range(iv) if codes[i] in (0x10, 0x11)]
        first_chunk = codes.index(0x70, queries[-1] + 1 if queries else 0)
        last_crc = max(i for i in range(iv) if codes[i] == 0x30)
        return self.frames[first_chunk: last_crc + 1], self.frames[iv: restart + 1]


def rate(frames):
    if not frames or len(frames) < 2:
        return 0.0
    seconds = (frames[-1][0] - frames[0][0]) / 1e6
    return (len(frames) - 1) / seconds if seconds > 0 else 0.0


def observations(folder):
    result = {}
    path = os.path.join(folder, "observations.txt")
    if os.path.exists(path):
        for line in open(path):
            key, _, value = line.rstrip("\n").partition("=")
            result[key] = value
    return result


#--- texts on screen ----------------------------------------------------------------
def normalise(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def similarity(expected, seen):
    """How well the expected text occurs somewhere in what was read (0..1)."""
    e, s = normalise(expected), normalise(seen)
    if not e or not s:
        return 0.0
    if len(s) <= len(e):
        return difflib.SequenceMatcher(None, e, s).ratio()
    best = 0.0
    for start in range(0, len(s) - len(e) + 1):
        matcher = difflib.SequenceMatcher(None, e, s[start: start + len(e)])
        if matcher.quick_ratio() > best:
            best = max(best, matcher.ratio())
    return best


def prepare(png, suffix, crop=None):
    # Light text on dark widgets: grey, enlarged and inverted reads best.
    prepared = png[:-4] + suffix + ".ocr.png"
    command = ["convert", png] + (["-crop", crop] if crop else []) + [
        "-colorspace", "Gray", "-resize", "400%", "-negate", prepared]
    subprocess.run(command, check=True)
    return prepared


def read_screen(png):
    text = subprocess.run(["tesseract", prepare(png, ""), "-", "--psm", "6"],
                          capture_output=True, text=True).stdout
    open(png[:-4] + ".txt", "w").write(text)
    return text


def read_button(png, expected):
    """The main window's button, where the layout puts it (100 x 30, centred, its top
    60 pixels above the bottom edge), inside its border. Read at a few scales, since
    tesseract can miss a single short word at one of them."""
    width, height = map(int, subprocess.run(["identify", "-format", "%w %h", png],
                                            capture_output=True, text=True).stdout.split())
    crop = f"90x24+{width // 2 - 45}+{height - 57}"
    text = ""
    for scale in ("300%", "200%", "500%"):
        prepared = png[:-4] + ".button.ocr.png"
        subprocess.run(["convert", png, "-crop", crop, "-colorspace", "Gray", "-resize", scale, "-negate",
                        prepared], check=True)
        text = subprocess.run(["tesseract", prepared, "-", "--psm", "7"], capture_output=True, text=True).stdout
        if normalise(expected) in [normalise(w) for w in text.split()]:
            break
    return text


def check_shots(checks, scenario, folder):
    for shot, key, button in SHOTS[scenario]:
        check_shot(checks, scenario, folder, shot, [key], button)


def check_shot(checks, scenario, folder, shot, keys, button):
    """One screenshot: the text that matches it best must be one of keys, and match
    closely; the button, when given, must read as given."""
    png = os.path.join(folder, shot + ".png")
    if not checks.check(scenario, f"screenshot {shot}", os.path.exists(png)):
        return None
    seen = read_screen(png)
    scores = {k: similarity(t, seen) for k, t in TEXTS.items()}
    best = max(scores, key=scores.get)
    flat = " ".join(seen.split())
    shown = best if best in keys and scores[best] >= MATCH_THRESHOLD else None
    checks.check(scenario, f"{shot} shows the {' or the '.join(keys)} text", shown is not None,
                 f"score {scores[keys[0]]:.2f}, best {best} {scores[best]:.2f}; read: {flat[:160]}")
    if button:
        # The warning box has its own layout; its button is read with its text.
        label = seen if "warning" in shot else read_button(png, button)
        words = [normalise(w) for w in label.split()]
        checks.check(scenario, f"{shot} shows the button \"{button}\"", normalise(button) in words,
                     " ".join(label.split()))
    return shown


#--- the scenarios ------------------------------------------------------------------
def check_flash_is_image(checks, scenario, device, iv, records):
    expected = {page: data for page, _, data in records}
    wrong = [p for p in expected if device.flash.get(p) != expected[p]]
    extra = sorted(set(device.flash) - set(expected))
    checks.check(scenario, "device flash equals the image", not wrong and not extra,
                 f"{len(device.flash)} pages; differing {wrong[:5]}; not in the image {extra[:5]}")
    checks.check(scenario, f"version 0x{VERSION:04x} stored", device.number("version") == VERSION,
                 device.state.get("version", "?"))
    checks.check(scenario, "pages 22 to 31 erased", device.erased() == EMPTY_PAGES, device.state.get("erased", ""))
    checks.check(scenario, "the IV reached the device", device.state.get("iv") == " ".join(f"{w:08x}" for w in iv))
    checks.check(scenario, "no protocol violation", not device.violations, "; ".join(device.violations[:3]))


def check_upgrade(checks, folder, obs, iv, records):
    s = "upgrade"
    device = Device(os.path.join(folder, "bootloader"))
    if not checks.check(s, "device records present", device.present):
        return None
    check_flash_is_image(checks, s, device, iv, records)
    checks.check(s, "page words programmed in record order, bit 31 as stored",
                 device.state.get("programmed", "").split() == [f"0x{w:x}" for _, w, _ in records])
    checks.check(s, "progress window shown", obs.get("upgrade_progress_window") == "yes")
    checks.check(s, "device told to restart, came back as the MIDI instrument",
                 device.number("restarted") == 1 and "instrument-bound" in device.event_names()
                 and obs.get("instrument_port") == "yes")
    checks.check(s, "\"Exit\" ends the program with code 0", obs.get("exit_code") == "0", obs.get("exit_code", "?"))
    # The open step on the real kernel: the configuration is active after enumeration,
    # so the program must not set it (the kernel refuses that while the interface is
    # claimed, as the probe shows); only enumeration's own request reached the device.
    checks.check(s, "no set-configuration from the program (only enumeration's)",
                 device.number("set_configuration_requests") == 1, device.state.get("set_configuration_requests"))
    probe = open(os.path.join(folder, "open-order.txt")).read().strip() if os.path.exists(
        os.path.join(folder, "open-order.txt")) else ""
    checks.check(s, "the kernel refuses set-configuration after a claim (the order the program avoids)",
                 "set-configuration: LIBUSB_ERROR_BUSY" in probe, probe)
    check_shots(checks, s, folder)
    check_support_log(checks, s, folder, ["Device check: " + TEXTS["ready"], "Upgrade started",
                                          'Phase "image check" took N ms', 'Phase "Verifying firmware..." took N ms',
                                          'Phase "Uploading firmware to device..." took N ms',
                                          'Phase "Waiting for device to restart..." took N ms',
                                          "Upgrade succeeded after N ms"])

    # The figure: transactions per second on the device's clock, per pass.
    client = Device(os.path.join(folder, "pingpong"))
    checks.check(s, "bare libusb client replayed every frame",
                 obs.get("pingpong_client_exit") == "0" and client.present
                 and len(client.frames) == len(device.frames), f"{len(client.frames)} of {len(device.frames)}")
    app_passes, client_passes = device.passes(), client.passes()
    if None in app_passes or None in client_passes:
        return None
    figure = []
    for name, a, c in (("verify", app_passes[0], client_passes[0]), ("write", app_passes[1], client_passes[1])):
        figure.append((name, len(a), rate(a), rate(c)))
    if any(r <= 0 for _, _, r, _ in figure) or any(c <= 0 for _, _, _, c in figure):
        return None
    both_app = sum(n for _, n, _, _ in figure) / sum(n / r for _, n, r, _ in figure)
    both_client = sum(n for _, n, _, _ in figure) / sum(n / c for _, n, _, c in figure)
    return figure, both_app / both_client, cpu_during_upgrade(folder, device, app_passes)


def cpu_during_upgrade(folder, device, app_passes):
    """CPU seconds each thread used between the click on "Upgrade" and the end of the
    run, against the time the two passes took: where the guest's two CPUs went."""
    def read(name):
        path = os.path.join(folder, name)
        table = {}
        if os.path.exists(path):
            for line in open(path):
                pid, thread, seconds = line.rstrip("\n").split("\t")
                key = (pid, thread.split(" ", 1)[1] if " " in thread else thread)
                table[key] = table.get(key, 0.0) + float(seconds)
        return table
    before, after = read("upgrade-cpu-before.tsv"), read("upgrade-cpu-after.tsv")
    used = sorted(((after[k] - before.get(k, 0.0), k) for k in after), reverse=True)
    passes_seconds = (app_passes[1][-1][0] - app_passes[0][0][0]) / 1e6
    return passes_seconds, [(round(t, 2), k[1]) for t, k in used if t >= 0.05]


def check_unplug(checks, folder, obs, iv, records):
    s = "unplug-while-writing"
    device = Device(os.path.join(folder, "bootloader"))
    if not checks.check(s, "device records present", device.present):
        return
    events = device.event_names()
    checks.check(s, "device unplugged during the writing pass, plugged in again and enumerated afresh",
                 events.count("fault") == 1 and events.count("unplugged") == 1 and events.count("replugged") == 1
                 and device.number("set_configuration_requests") == 2)
    unplugged_at = next((i for i, f in enumerate(device.frames) if f[4] == "disconnect"), None)
    checks.check(s, "the unplug hit a \"program page\" after the IV",
                 unplugged_at is not None and device.frames[unplugged_at][1] == 0x37
                 and 0x38 in [f[1] for f in device.frames[:unplugged_at]])
    checks.check(s, "first run: progress window, then the warning box", obs.get("first_progress_window") == "yes"
                 and obs.get("warning_box") == "yes" and obs.get("warning_closed") == "yes")
    checks.check(s, "second run after Refresh", obs.get("replugged") == "yes"
                 and obs.get("second_progress_window") == "yes")
    check_flash_is_image(checks, s, device, iv, records)
    checks.check(s, "\"Exit\" ends the program with code 0", obs.get("exit_code") == "0", obs.get("exit_code", "?"))
    check_shots(checks, s, folder)


def check_late_reply(checks, folder, obs, iv, records):
    """The version erase of the writing pass answered 1.5 s late, its reply waiting in
    the IN endpoint ahead of the next frames'. The run that meets it may write the
    image, or fail as a time-out, which is what the user met: a device that did not
    answer in time. Not "Unexpected response" (every reply the device sent was the
    right one for its frame) and not "An internal error happened". When it failed,
    "Refresh" must find the device ready and the next "Upgrade" write the image."""
    s = "late-reply"
    device = Device(os.path.join(folder, "bootloader"))
    if not checks.check(s, "device records present", device.present):
        return
    late = [i for i, f in enumerate(device.frames) if f[4] == "lateReply"]
    codes = [f[1] for f in device.frames]
    checks.check(s, "one late reply, to the version erase of the writing pass",
                 len(late) == 1 and codes[late[0]] == 0x21 and 0x38 in codes[:late[0]],
                 f"frames {late[:3]}")
    read = [t for t, name, detail in device.events if name == "late-reply-read"]
    if late and checks.check(s, "the host read the late reply", len(read) == 1):
        held = read[0] - device.frames[late[0]][0]
        meanwhile = [f for f in device.frames[late[0] + 1:] if f[0] < read[0]]
        checks.check(s, "the late reply waited 1.5 s, with frames taken meanwhile behind it",
                     held >= 1_500_000 and meanwhile,
                     f"held {held / 1000:.0f} ms; frames meanwhile: "
                     + " ".join(f"0x{f[1]:02x}" for f in meanwhile[:5]))

    first = obs.get("first_run", "did not end")
    if first == "written":
        check_shot(checks, s, folder, "first-success", ["success"], "Exit")
    else:
        checks.check(s, "the first run wrote the image or failed", first == "failed", first)
        check_shot(checks, s, folder, "first-warning", ["timed-out"], "OK")
        check_shot(checks, s, folder, "first-failed", ["timed-out"], "Refresh")
        check_shot(checks, s, folder, "ready-again", ["ready"], "Upgrade")
        second = obs.get("second_run", "did not run")
        checks.check(s, "the next run wrote the image", second == "written", second)
        if second == "written":
            check_shot(checks, s, folder, "second-success", ["success"], "Exit")
        else:
            png = os.path.join(folder, "second-warning.png")
            if os.path.exists(png):
                seen = read_screen(png)
                best = max(TEXTS, key=lambda k: similarity(TEXTS[k], seen))
                print(f"  {s}: the next run ended with the {best} text: {' '.join(seen.split())[:200]}")

    check_flash_is_image(checks, s, device, iv, records)
    checks.check(s, "device told to restart, came back as the MIDI instrument",
                 device.number("restarted") == 1 and "instrument-bound" in device.event_names()
                 and obs.get("instrument_port") == "yes")
    checks.check(s, "\"Exit\" ends the program with code 0", obs.get("exit_code") == "0", obs.get("exit_code", "?"))
    path = os.path.join(folder, "support.log")
    if os.path.exists(path):
        print(f"  {s}: the support log's failures and discards:")
        for line in open(path):
            if re.search(r"failed|discarded|Device check", line):
                print("    " + line.rstrip("\n")[:200])


def check_quiet_idle(checks, folder, obs):
    """What other MIDI programs were told while the program idled with no device, and
    the devices still found afterwards. Returns the announcement counts."""
    s = "quiet-idle"
    counts = {k: obs.get("announcements_" + k, "?") for k in ("start", "idle", "all")}
    checks.check(s, "program window shown", obs.get("app_window") == "yes")
    checks.check(s, "no sequencer announcement while the program idled 10 s with no device",
                 counts["idle"] == "0", f"{counts['idle']} announcements; at its start {counts['start']}")
    device = Device(os.path.join(folder, "bootloader"))
    if checks.check(s, "device records present", device.present):
        checks.check(s, "device told to restart, came back as the MIDI instrument",
                     device.number("restarted") == 1 and "instrument-bound" in device.event_names()
                     and obs.get("instrument_port") == "yes")
        checks.check(s, "no protocol violation", not device.violations, "; ".join(device.violations[:3]))
    check_shots(checks, s, folder)
    return counts


def check_simple(checks, scenario, folder, obs, expected_codes):
    device = Device(os.path.join(folder, "bootloader"))
    if not checks.check(scenario, "device records present", device.present):
        return
    codes = [f[1] for f in device.frames]
    checks.check(scenario, "USB frames the bootloader received: " + (
        " ".join(f"0x{c:02x}" for c in expected_codes) or "none"), codes == expected_codes,
        " ".join(f"0x{c:02x}" for c in codes[:10]))
    checks.check(scenario, "no protocol violation", not device.violations)
    checks.check(scenario, "program window shown", obs.get("app_window") == "yes")
    check_shots(checks, scenario, folder)


def check_support_log(checks, scenario, folder, expected, midi_unreadable=False):
    """The support log the program wrote in the guest: every line stamped, the start
    line with the real libusb's version, then exactly the expected entries (durations
    written as "N ms", line breaks of the texts as \\n). A user who may not open the
    ALSA sequencer either gets one line for the unreadable MIDI lists first."""
    path = os.path.join(folder, "support.log")
    lines = [line.rstrip("\n") for line in open(path)] if os.path.exists(path) else []
    stamp = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)  "
    checks.check(scenario, "support log: every line has a timestamp",
                 bool(lines) and all(re.match(stamp, line) for line in lines), f"{len(lines)} lines")
    entries = [re.sub(r"\d+ ms", "N ms", re.sub(stamp, "", line)) for line in lines]
    checks.check(scenario, "support log: starts with the versions",
                 bool(entries) and re.match(r"^orbitick-upgrade 1\.0\.0 started on Linux, libusb 1\.0\.\d+\.\d+$", entries[0]),
                 entries[0] if entries else "no log")
    rest = entries[1:]
    if midi_unreadable:
        checks.check(scenario, "support log: the MIDI lists could not be read, said once",
                     bool(rest) and re.match(r"^The MIDI device lists could not be read: .*/dev/snd/seq", rest[0]),
                     rest[0] if rest else "no entry")
        rest = rest[1:]
    checks.check(scenario, "support log: the check and the run", rest == expected, " | ".join(rest))


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    results, image = args[0], args[1]
    only = args[args.index("--only") + 1:] if "--only" in args else list(SHOTS)
    iv, records = read_image(image)
    global VERSION
    VERSION = image_version(image)
    checks = Checks()
    checks.check("guest", "all scenarios ran and the guest powered off cleanly",
                 os.path.exists(os.path.join(results, "guest-finished")))
    figure = None
    announcements = None

    for scenario in only:
        folder = os.path.join(results, scenario)
        obs = observations(folder)
        if not checks.check(scenario, "scenario finished in time", obs.get("finished") == "yes",
                            obs.get("finished", "did not run")):
            pass
        if scenario == "upgrade":
            figure = check_upgrade(checks, folder, obs, iv, records)
        elif scenario == "unplug-while-writing":
            check_unplug(checks, folder, obs, iv, records)
        elif scenario == "no-device":
            check_simple(checks, scenario, folder, obs, [0x10, 0x11])
        elif scenario == "wrong-device":
            check_simple(checks, scenario, folder, obs, [0x10])
        elif scenario == "instrument":
            check_simple(checks, scenario, folder, obs, [])
        elif scenario == "late-reply":
            check_late_reply(checks, folder, obs, iv, records)
        elif scenario == "quiet-idle":
            announcements = check_quiet_idle(checks, folder, obs)
        elif scenario == "access-denied":
            check_simple(checks, scenario, folder, obs, [])
            path = os.path.join(folder, "device-nodes.txt")
            nodes = open(path).read().split("\n") if os.path.exists(path) else []
            nodes = [n for n in nodes if n.strip()]
            checks.check(scenario, "the USB device nodes are root's and not writable for others",
                         bool(nodes) and all(n.split()[1] == "root:root" and n[8] != "w" for n in nodes),
                         nodes[0] if nodes else "no nodes listed")
            # The unprivileged user may not open the sequencer's node either.
            check_support_log(checks, scenario, folder, ["Device check: " + TEXTS[scenario].replace("\n", "\\n")],
                              midi_unreadable=True)

    if figure:
        passes, ratio, (seconds, cpu) = figure
        print("Transaction rate in the guest, device clock, first to last frame of each pass:")
        for name, count, app, client in passes:
            print(f"  {name:6} pass: {count} frames; upgrade {app:.0f}/s, bare libusb {client:.0f}/s, ratio {app / client:.3f}")
        print(f"  both passes: upgrade / bare libusb = {ratio:.3f} (target >= 0.95)")
        print(f"  CPU seconds used while the upgrade ran (its passes took {seconds:.1f} s; the guest has 2 CPUs): "
              + ", ".join(f"{thread} {t}" for t, thread in cpu[:8]))

    if announcements:
        print("Sequencer announcements that other MIDI programs received (aseqdump -p 0:1), no device: "
              f"{announcements['start']} during the program's start, {announcements['idle']} during 10 s idle; "
              f"{announcements['all']} over the whole scenario (instrument plugged and unplugged, an upgrade)")

    print(f"e2e: {checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
