#!/usr/bin/env python3
"""The Debian package as a user meets it: `cpack -G DEB` makes it and its -dbgsym, lintian finds no
errors, and in a temporary root (dpkg --root, maintainer scripts run chrootless) it installs with
its programs on the PATH and every library inside it, its programs start from there, and a purge
after a set-up leaves the root as it was: no certificate trust, .test rule or file.

Usage: package_test.py <build folder> <install prefix> <programs folder> <data dir> <version>.
"""
import glob, json, os, shutil, signal, subprocess, sys, tempfile, time, wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests"))
from system_root import make_prefix, snapshot

BUILD, PREFIX, PROGRAMS, DATA, VERSION = sys.argv[1:6]
for tool in ("cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "readelf", "objcopy", "update-ca-certificates", "getcap", "curl"):
    if not shutil.which(tool):
        print(f"skipped: {tool} is missing (scripts/install-deps installs it)")
        sys.exit(77)
if os.geteuid() != 0:
    print("skipped: the maintainer scripts run the set-up helper, which needs root")
    sys.exit(77)
if PREFIX != "/usr":
    print(f"skipped: the build installs into {PREFIX}; the package is made for /usr")
    sys.exit(77)

# dpkg's own records of the package; what it knows is checked on its own.
DPKG_RECORDS = ("var/lib/dpkg",)

failures = []
def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok

def run(argv, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(argv, capture_output=True, text=True, **kw)

def wait_for(probe, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    return None

def make_root(root):
    """A system root with an empty dpkg database, the certificate store as ca-certificates leaves
    it, and systemd-resolved's run folder, so the set-up writes its .test rule."""
    make_prefix(root)
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "run/systemd/resolve"):
        os.makedirs(os.path.join(root, d))
    for f in ("var/lib/dpkg/status", "var/lib/dpkg/available"):
        open(os.path.join(root, f), "w").close()

def elf_files(folder):
    for base, _, files in os.walk(folder):
        for name in files:
            p = os.path.join(base, name)
            with open(p, "rb") as f:
                if not os.path.islink(p) and f.read(4) == b"\x7fELF":
                    yield p

def dpkg(root, *args):
    return run(["dpkg", "--root", root, "--force-script-chrootless", "--force-depends", "--log", os.devnull, *args], timeout=300)

def daemon_answers(root, work, bin_dir):
    """The installed daemon starts, answers the installed client once and stops when asked."""
    home = os.path.join(work, "home")
    data = os.path.join(home, "data")
    os.makedirs(home)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "WYVEL_HOME": data, "XDG_CONFIG_HOME": os.path.join(home, "config"),
           "XDG_RUNTIME_DIR": os.path.join(work, "run"), "WYVEL_OFFLINE": "1", "WYVEL_HTTP_PORT": "0",
           "WYVEL_HTTPS_PORT": "0", "WYVEL_DNS_PORT": "0"}
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.path.join(work, "wyveld.log"), "w")
    daemon = subprocess.Popen([os.path.join(bin_dir, "wyveld")], env=env, stdout=log, stderr=log, start_new_session=True)
    sock = os.path.join(data, "run", "wyveld.sock")
    try:
        health = lambda: run(["curl", "-s", "--max-time", "5", "--unix-socket", sock, "http://wyveld/v1/health"], timeout=30).stdout
        up = wait_for(lambda: '"ok"' in health() or "ok" in health(), 90)
        check(bool(up) and daemon.poll() is None, f"the installed daemon starts and answers ({health()[:200]})")
        status = run([os.path.join(bin_dir, "wyvel"), "status"], env=env, timeout=60)
        check(status.returncode == 0, f"the installed client talks to it ({status.returncode} {status.stdout[:200]} {status.stderr[:200]})")
        run(["curl", "-s", "--max-time", "10", "--unix-socket", sock, "-X", "POST", "-H", "content-type: application/json",
             "-d", "{}", "http://wyveld/v1/shutdown"], timeout=30)
        check(wait_for(lambda: daemon.poll() is not None, 60) is not None, "and stops when asked")
    finally:
        if daemon.poll() is None:
            os.killpg(daemon.pid, signal.SIGKILL)
            daemon.wait()
        log.close()
    return os.path.join(data, "ca", "wyvel-ca.pem")

def main():
    out = tempfile.mkdtemp(prefix="quenlo-deb-")
    try:
        made = run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD, timeout=540)
        debs = glob.glob(os.path.join(out, "*.deb"))
        ddebs = glob.glob(os.path.join(out, "*.ddeb"))
        if not check(made.returncode == 0 and len(debs) == 1 and len(ddebs) == 1,
                     f"cpack makes the package and its debug symbols ({made.stdout[-600:]} {made.stderr[-600:]})"):
            return
        deb = debs[0]
        fields = run(["dpkg-deb", "--field", deb, "Package", "Version", "Depends", "Recommends", "Installed-Size", "Description"]).stdout
        print(fields)
        check("Package: quenlo" in fields and f"Version: {VERSION}" in fields, "its name and version")
        depends = next((l for l in fields.splitlines() if l.startswith("Depends:")), "")
        recommends = next((l for l in fields.splitlines() if l.startswith("Recommends:")), "")
        check(all(p in depends for p in ("libwebkit2gtk-4.1", "ca-certificates", "libcap2-bin", "pkexec")),
              "it depends on its libraries and what the set-up helper runs")
        check(all(p in recommends for p in ("php-cgi", "libnss3-tools")), "it recommends what sites and browsers' trust use")
        check(len([l for l in fields.splitlines() if l.startswith(" ")]) >= 4, "it has a long description")
        debug_files = run(["dpkg-deb", "--contents", ddebs[0]]).stdout
        check("/usr/lib/debug/.build-id/" in debug_files, "the debug symbols are in quenlo-dbgsym")

        lint = run(["lintian", "--tag-display-limit", "0", "--display-info", deb, ddebs[0]], timeout=400)
        print("lintian:\n" + (lint.stdout + lint.stderr).strip())
        errors = [l for l in lint.stdout.splitlines() if l.startswith("E:")]
        check(not errors, f"lintian finds no errors ({len(errors)})")
        # Notes a Debian package shouldn't leave either: lazy binding, sections the programs don't need,
        # and a menu entry without its picture or search words.
        for tag in ("hardening-no-bindnow", "binary-has-unneeded-section", "desktop-entry-lacks-icon-entry",
                    "desktop-entry-lacks-keywords-entry"):
            noted = [l for l in lint.stdout.splitlines() if f" {tag} " in l + " "]
            check(not noted, f"lintian notes no {tag} ({noted[:3]})")

        root = os.path.join(out, "root")
        make_root(root)
        clean = snapshot(root, skip=DPKG_RECORDS)
        installed = dpkg(root, "--install", deb)
        check(installed.returncode == 0, f"it installs into a temporary root ({installed.stdout[-400:]} {installed.stderr[-400:]})")
        base = root + PREFIX
        folder = os.path.join(base, PROGRAMS)
        bin_dir = os.path.join(base, "bin")
        for name in ("wyvel", "wyveld", "quenlo_app"):
            link = os.path.join(bin_dir, name)
            check(os.path.islink(link) and os.path.realpath(link) == os.path.join(folder, name) and os.access(link, os.X_OK),
                  f"{name} is on the PATH, a link into {PREFIX}/{PROGRAMS}")
        for name in ("quenlo-setup-helper", "wyvel_pair", "wyvel_voice", "wyvel_llm", "libtranscribe.so", "libllama.v0.4.0.so"):
            check(os.path.isfile(os.path.join(folder, name)), f"{name} is installed beside the app")
        desktop = os.path.join(base, DATA, "applications", "quenlo.desktop")
        text = open(desktop).read() if os.path.exists(desktop) else ""
        check("MimeType=x-scheme-handler/wyvel;" in text and f"Exec={PREFIX}/{PROGRAMS}/quenlo_app %u" in text,
              f"the desktop entry takes wyvel:// links to the installed app ({text!r})")
        icon = next((l.split("=", 1)[1] for l in text.splitlines() if l.startswith("Icon=")), "")
        check(bool(icon) and os.path.isfile(os.path.join(base, DATA, "icons", "hicolor", "scalable", "apps", icon + ".svg")),
              f"the desktop entry's icon {icon!r} is installed")
        policy = os.path.join(base, DATA, "polkit-1", "actions", "com.quenlo.setup.policy")
        text = open(policy).read() if os.path.exists(policy) else ""
        check(f"{PREFIX}/{PROGRAMS}/quenlo-setup-helper" in text, "the polkit action names the installed set-up helper")
        elves, wrong = 0, []
        for path in elf_files(base):
            elves += 1
            dyn = run(["readelf", "-d", path]).stdout
            paths = [l.split("[", 1)[1].rstrip("]") for l in dyn.splitlines() if "RPATH" in l or "RUNPATH" in l]
            if not all(p.strip(":") in ("$ORIGIN", "") for p in paths):
                wrong.append(f"{os.path.relpath(path, root)} searches {paths}")
            if "not stripped" in run(["file", "-b", path]).stdout:
                wrong.append(f"{os.path.relpath(path, root)} isn't stripped")
        check(elves >= 10 and not wrong, f"its {elves} programs and libraries are stripped and search only their own folder ({wrong})")
        # Every library a program loads is the system's or the package's own, never the build's.
        for name in ("wyvel_voice", "wyvel_llm", "wyveld", "quenlo_app"):
            ldd = run(["ldd", os.path.join(folder, name)]).stdout
            foreign = [l.strip() for l in ldd.splitlines() if "not found" in l or BUILD in l or
                       ("node_modules" in l)]
            check(not foreign, f"{name} loads its libraries from the system and the package ({foreign})")

        version = run([os.path.join(bin_dir, "wyvel"), "--version"])
        check(version.returncode == 0 and VERSION in version.stdout, f"wyvel --version ({version.stdout.strip()} {version.stderr.strip()})")
        # A real recording and a file that isn't a model: the engine's processor backends must load
        # from the package before the model is read.
        sound = os.path.join(out, "silence.wav")
        with wave.open(sound, "wb") as w:
            w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(b"\0\0" * 1600)
        not_model = os.path.join(out, "not-a-model.bin")
        open(not_model, "wb").write(b"not a model")
        voice = run([os.path.join(folder, "wyvel_voice"), "transcribe", not_model, sound])
        said = voice.stdout + voice.stderr
        check(voice.returncode != 0 and "isn't a whisper model" in said,
              f"wyvel_voice starts and finds its speech engine in the package ({said.strip()[:300]})")
        llm = run([os.path.join(folder, "wyvel_llm")], input="")
        hello = llm.stdout.splitlines()[0] if llm.stdout else ""
        check(hello.startswith("{") and json.loads(hello).get("event") == "hello", f"wyvel_llm starts ({hello} {llm.stderr[-300:]})")
        ca = daemon_answers(root, out, bin_dir)

        # A set-up through the installed helper, as the app's Set up would leave it.
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        helper = os.path.join(folder, "quenlo-setup-helper")
        setup = run([helper, "setup", "--tld", "test", "--dns-port", "5353", "--ca", ca, "--root", root], env=env)
        check(setup.returncode in (0, 3), f"the installed helper sets up the temporary root ({setup.returncode} {setup.stderr.strip()[-300:]})")
        rule = os.path.join(root, "etc/systemd/resolved.conf.d/quenlo.conf")
        trusted = os.path.join(root, "usr/local/share/ca-certificates/quenlo-local-ca.crt")
        caps = run(["getcap", os.path.join(folder, "wyveld")]).stdout
        check(os.path.exists(rule) and os.path.exists(trusted) and "cap_net_bind_service" in caps,
              "the .test rule, the certificate trust and the port permission are in place")

        purged = dpkg(root, "--purge", "quenlo")
        check(purged.returncode == 0, f"it purges ({purged.stdout[-400:]} {purged.stderr[-400:]})")
        left = snapshot(root, skip=DPKG_RECORDS)
        extra = sorted(os.path.relpath(p, root) for p in left if p not in clean)
        changed = sorted(os.path.relpath(p, root) for p in left if p in clean and left[p] != clean[p])
        gone = sorted(os.path.relpath(p, root) for p in clean if p not in left)
        check(not extra and not changed and not gone,
              f"the purge leaves the root as it was: no rule, trust or file (new {extra[:10]}, changed {changed[:10]}, gone {gone[:10]})")
        status = open(os.path.join(root, "var/lib/dpkg/status")).read()
        info = os.listdir(os.path.join(root, "var/lib/dpkg/info"))
        check("Package: quenlo" not in status and not [f for f in info if f.startswith("quenlo")],
              "and dpkg no longer knows it")

        # A helper that can't take the set-up back: removing still works, and the purge takes the
        # files it wrote.
        check(dpkg(root, "--install", deb).returncode == 0, "it installs again")
        setup = run([helper, "setup", "--tld", "test", "--dns-port", "5353", "--ca", ca, "--root", root], env=env)
        os.chmod(helper, 0o644)
        removed = dpkg(root, "--remove", "quenlo")
        check(removed.returncode == 0 and os.path.exists(rule), f"removing it with a broken helper still works ({removed.stderr[-300:]})")
        purged = dpkg(root, "--purge", "quenlo")
        check(purged.returncode == 0 and not os.path.exists(rule) and not os.path.exists(trusted),
              f"and the purge takes the .test rule and the certificate file ({purged.stderr[-300:]})")
    finally:
        shutil.rmtree(out, ignore_errors=True)

main()
sys.exit(1 if failures else 0)
