#!/usr/bin/env python3
"""The set-up helper, run as root against a temporary root that looks like a stock Debian desktop:
NetworkManager with its default DNS handling and dnsmasq-base, no systemd-resolved. Set-up turns
NetworkManager's dnsmasq on beside the .test rule and reloads it; Remove takes back exactly that.
NetworkManager itself can't run here: its nmcli is a stand-in that records its calls and, on a
reload, starts the real dnsmasq as NetworkManager does, with the rule's folder, in a network and
mount namespace of the test's own where it also rewrites resolv.conf. A second dnsmasq stands in
for the daemon's DNS server, so a set-up lookup goes through the rule as on a desktop."""

import os, shutil, stat, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from system_root import make_prefix, snapshot

BIN = sys.argv[1]
failures = []

def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)

def executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)

def main():
    if os.geteuid() != 0:
        print("skipped: the set-up helper runs as root")
        sys.exit(77)
    for program in ("openssl", "setcap", "getcap", "update-ca-certificates", "unshare", "ip", "dnsmasq"):
        if not shutil.which(program):
            print(f"skipped: {program} isn't installed")
            sys.exit(77)
    if subprocess.run(["unshare", "-m", "-n", "true"], capture_output=True).returncode != 0:
        print("skipped: no network and mount namespace can be made here (unshare -m -n)")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="nm-setup-")
    try:
        # The helper beside a daemon of its own, so the port permission lands on that copy.
        programs = os.path.join(work, "bin")
        os.makedirs(programs)
        helper = os.path.join(programs, "quenlo-setup-helper")
        shutil.copy(os.path.join(BIN, "quenlo-setup-helper"), helper)
        shutil.copy("/bin/true", os.path.join(programs, "wyveld"))
        ca_dir = os.path.join(work, "data", "ca")
        os.makedirs(ca_dir)
        ca = os.path.join(ca_dir, "wyvel-ca.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-subj", "/CN=Quenlo Local CA", "-addext", "basicConstraints=critical,CA:TRUE", "-days", "2",
                        "-keyout", os.path.join(ca_dir, "wyvel-ca.key"), "-out", ca], capture_output=True, check=True)

        root = os.path.join(work, "root")
        make_prefix(root)
        calls = os.path.join(work, "nmcli-calls")
        nm = os.path.join(root, "etc/NetworkManager")
        os.makedirs(os.path.join(nm, "conf.d"))
        os.makedirs(os.path.join(nm, "dnsmasq.d"))
        os.makedirs(os.path.join(root, "run/NetworkManager"))
        with open(os.path.join(nm, "NetworkManager.conf"), "w") as f:
            f.write("[main]\nplugins=ifupdown,keyfile\n\n[ifupdown]\nmanaged=false\n")
        executable(os.path.join(root, "usr/sbin/dnsmasq"), "#!/bin/sh\n")
        resolv = os.path.join(work, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.9\noptions timeout:1 attempts:1\n")
        nm_pid = os.path.join(work, "nm-dnsmasq.pid")
        reload = (f"if grep -qsx 'dns=dnsmasq' '{nm}'/conf.d/*.conf; then\n"
                  f"  [ -f '{nm_pid}' ] && kill $(cat '{nm_pid}')\n"
                  f"  dnsmasq --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.1 --conf-file=/dev/null "
                  f"--pid-file='{nm_pid}' --conf-dir='{nm}/dnsmasq.d' || exit 1\n"
                  f"  printf 'nameserver 127.0.0.1\\noptions timeout:1 attempts:2\\n' > '{resolv}'\n"
                  f"fi")
        nmcli = lambda then: executable(os.path.join(root, "usr/bin/nmcli"), f"#!/bin/sh\necho \"$@\" >> '{calls}'\n{then}\n")
        nmcli(reload)
        clean = snapshot(root)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}

        daemon_pid = os.path.join(work, "daemon-dns.pid")
        # The helper's own lookups stay inside the namespace: nothing leaves this machine.
        inside = ("ip link set lo up && mount --bind \"$0\" /etc/resolv.conf && "
                  "dnsmasq --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.1 --port=5353 "
                  f"--conf-file=/dev/null --address=/test/127.0.0.1 --pid-file='{daemon_pid}' || exit 9\n"
                  f"\"$@\"; code=$?; kill $(cat '{daemon_pid}' '{nm_pid}' 2>/dev/null) 2>/dev/null; exit $code")

        def helper_run(*args, namespace=False):
            command = [helper, *args, "--root", root]
            if namespace:
                command = ["unshare", "-m", "-n", "sh", "-c", inside, resolv, *command]
            ran = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
            said = ran.stderr.strip().splitlines()[-1] if ran.stderr.strip() else ""
            return ran.returncode, said, ran.stdout

        def reloads():
            return open(calls).read() if os.path.exists(calls) else ""

        rule = os.path.join(nm, "dnsmasq.d/quenlo.conf")
        switch = os.path.join(nm, "conf.d/quenlo.conf")
        setup = ("setup", "--tld", "test", "--dns-port", "5353", "--ca", ca)
        code, said, out = helper_run(*setup, namespace=True)
        check(code == 0 and out.endswith("Names under .test reach Quenlo through NetworkManager's dnsmasq.\n"),
              f"set-up turns NetworkManager's dnsmasq on, a .test name then resolves through it, and it says so ({code} {said} {out[-200:]})")
        after = snapshot(root)
        new = sorted(os.path.relpath(p, root) for p in after if p not in clean and p.startswith(nm))
        check(new == ["etc/NetworkManager/conf.d/quenlo.conf", "etc/NetworkManager/dnsmasq.d/quenlo.conf"],
              f"it writes exactly the switch and the rule in NetworkManager's folders ({new})")
        check("dns=dnsmasq" in open(switch).read() and "server=/test/127.0.0.1#5353" in open(rule).read(),
              "the switch turns dnsmasq on and the rule sends .test to the daemon's DNS port")
        check(reloads() == "general reload\n", f"NetworkManager is told to reload once ({reloads()!r})")
        check(os.path.exists(os.path.join(root, "usr/local/share/ca-certificates/quenlo-local-ca.crt")),
              "the certificate is trusted as well")

        # A reload that fails is said, and the rest of the set-up stays in place.
        nmcli("echo 'Error: NetworkManager is not running.' >&2\nexit 8")
        code, said, out = helper_run(*setup)
        check(code == 3 and said == "NetworkManager has Quenlo's rule but didn't read its settings again (nmcli: Error: "
                                    "NetworkManager is not running.). Restart it (`sudo systemctl restart "
                                    "NetworkManager`), then run setup again.",
              f"a reload that fails is said ({code} {said})")
        caps = subprocess.run(["getcap", os.path.join(programs, "wyveld")], capture_output=True, text=True).stdout
        check(os.path.exists(switch) and os.path.exists(rule) and "cap_net_bind_service" in caps,
              f"and loses nothing: the rule, the switch and the port permission are in place ({caps.strip()})")

        nmcli(reload)
        open(calls, "w").close()
        code, said, out = helper_run("remove", "--steps", "dns-rule")
        check(code == 0 and not os.path.exists(switch) and not os.path.exists(rule) and reloads() == "general reload\n",
              f"removing the DNS rule takes back the switch and the rule and reloads ({code} {said} {reloads()!r})")
        check(os.path.exists(os.path.join(root, "usr/local/share/ca-certificates/quenlo-local-ca.crt")),
              "and keeps the certificate")
        code, said, out = helper_run("remove")
        caps = subprocess.run(["getcap", os.path.join(programs, "wyveld")], capture_output=True, text=True).stdout
        left = snapshot(root)
        check(code == 0 and left == clean and "cap_net_bind_service" not in caps,
              f"removing the rest leaves the root as it was ({code} {said} {sorted(set(left) ^ set(clean))[:5]})")
    finally:
        shutil.rmtree(work, ignore_errors=True)

main()
sys.exit(1 if failures else 0)
