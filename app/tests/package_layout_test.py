#!/usr/bin/env python3
"""`cpack -G DEB` in the build folder makes a package whose files, unpacked with `dpkg -x` into a
temporary root, are the installed layout: the programs, the desktop entry for wyvel:// links, the
polkit action naming the set-up helper, and the helper itself.

Usage: package_layout_test.py <build folder> <install prefix> <libexec dir> <data dir>.
"""
import glob, os, shutil, subprocess, sys, tempfile

BUILD, PREFIX, LIBEXEC, DATA = sys.argv[1:5]
for tool in ("cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps"):
    if not shutil.which(tool):
        print(f"skipped: {tool} is missing")
        sys.exit(77)

failures = []
def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)

out = tempfile.mkdtemp(prefix="quenlo-deb-")
try:
    made = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD, capture_output=True, text=True, timeout=540)
    debs = glob.glob(os.path.join(out, "*.deb"))
    check(made.returncode == 0 and len(debs) == 1, f"cpack makes one package ({made.stdout[-400:]} {made.stderr[-400:]})")
    if debs:
        info = subprocess.run(["dpkg-deb", "--field", debs[0], "Package", "Version", "Depends"], capture_output=True, text=True).stdout
        check("Package: quenlo" in info and "Version: 0.20.0" in info and "libwebkit2gtk-4.1" in info,
              f"its name, version and library dependencies ({info.strip()})")
        root = os.path.join(out, "root")
        subprocess.run(["dpkg", "-x", debs[0], root], check=True)
        base = root + PREFIX
        folder = os.path.join(base, LIBEXEC, "quenlo")
        for name in ("quenlo_app", "wyveld", "wyvel", "quenlo-setup-helper"):
            path = os.path.join(folder, name)
            check(os.path.isfile(path) and os.access(path, os.X_OK), f"{name} is installed beside the app")
        for name in ("wyvel_pair", "wyvel_voice"):
            if os.path.exists(os.path.join(BUILD, "bin", name)):
                check(os.access(os.path.join(folder, name), os.X_OK), f"{name} is installed beside the app")
        desktop = os.path.join(base, DATA, "applications", "quenlo.desktop")
        text = open(desktop).read() if os.path.exists(desktop) else ""
        check("MimeType=x-scheme-handler/wyvel;" in text and f"Exec={PREFIX}/{LIBEXEC}/quenlo/quenlo_app %u" in text,
              f"the desktop entry takes wyvel:// links to the installed app ({text!r})")
        policy = os.path.join(base, DATA, "polkit-1", "actions", "com.quenlo.setup.policy")
        text = open(policy).read() if os.path.exists(policy) else ""
        check(f"{PREFIX}/{LIBEXEC}/quenlo/quenlo-setup-helper" in text, "the polkit action names the installed set-up helper")
finally:
    shutil.rmtree(out, ignore_errors=True)
sys.exit(1 if failures else 0)
