#!/usr/bin/env python3
"""Drives the real quenlo_app under Xvfb with a window manager, through its test bridge socket.

Usage: app_e2e.py <bin folder> <work folder>. Skips (exit 77) when Xvfb or openbox is missing.
"""
import json, os, shutil, signal, socket, subprocess, sys, tempfile, threading, time

BIN, WORK, DIST = sys.argv[1], sys.argv[2], sys.argv[3]
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
       "font-src 'self' data:; connect-src 'self'; frame-src dkpreview:; worker-src 'self' blob:; "
       "object-src 'none'; base-uri 'none'; form-action 'none'")
from app_harness import Bridge, check, failures, require_tools, start_xvfb, wait_for
from system_root import make_prefix, snapshot

require_tools("Xvfb", "openbox", "dbus-run-session", "xdotool", "import")

class StandIn(threading.Thread):
    """A daemon of an older version: answers health until it is asked to shut down."""
    def __init__(self, path):
        super().__init__(daemon=True)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        self.path, self.requests, self.running = path, [], True
        self.srv = socket.socket(socket.AF_UNIX)
        self.srv.bind(path)
        os.chmod(path, 0o600)
        self.srv.listen(8)
    def run(self):
        while self.running:
            try:
                c, _ = self.srv.accept()
            except OSError:
                return
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = c.recv(4096)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            while len(body) < length:
                body += c.recv(4096)
            request = head.split(b"\r\n")[0].decode().rsplit(" ", 1)[0]
            self.requests.append((request, body.decode()))
            answer = b'{"ok":true,"version":"0.19.0"}'
            c.sendall(b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: %d\r\nconnection: close\r\n\r\n%s" % (len(answer), answer))
            c.close()
            if request == "POST /v1/shutdown":
                self.running = False
                self.srv.close()
                os.unlink(self.path)

BUS = {}

def start_app(folder, home, bridge_path, display, args=(), resolv=None, **extra):
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=BUS["address"], WYVEL_HOME=os.path.join(home, "data"), HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, "config"), QUENLO_TEST_BRIDGE=bridge_path, WYVEL_OFFLINE="1")
    env.update(extra)
    command = [os.path.join(folder, "quenlo_app"), *args]
    if resolv:
        # The system's resolver, as the app sees it, asks the servers this test writes into `resolv`.
        command = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv, *command]
    return subprocess.Popen(command, env=env, cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "app.log"), "w"), start_new_session=True)

def stop(proc):
    if proc and proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)

def port_free(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True

def free_port():
    """A port below the system's range for outgoing connections, free on TCP and UDP."""
    import random
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for _ in range(200):
        port = random.randint(10000, low - 1)
        if 20000 <= port <= 31999:  # the daemon hands these to its children
            continue
        try:
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                s = socket.socket(socket.AF_INET, kind)
                s.bind(("127.0.0.1", port))
                s.close()
            return port
        except OSError:
            continue
    raise SystemExit("FAIL no free port")

def chromium_check(root, home, https_port):
    """The URL `wyvel secure` prints opens in headless Chromium trusting only the NSS database set-up wrote."""
    chromium = shutil.which("chromium")
    if not chromium:
        print("skipped: chromium is missing")
        return
    site = os.path.join(root, "shop")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!doctype html><title>shop</title><h1>Hello from shop</h1>")
    env = dict(os.environ, WYVEL_HOME=os.path.join(home, "data"), HOME=home)
    subprocess.run([os.path.join(BIN, "wyvel"), "link", "shop"], cwd=site, env=env, capture_output=True, timeout=60)
    out = subprocess.run([os.path.join(BIN, "wyvel"), "secure", "shop"], env=env, capture_output=True, text=True, timeout=120)
    import re
    found = re.search(r"https://[^\s]+", out.stdout)
    check(bool(found), f"wyvel secure prints the address ({out.stdout.strip()} {out.stderr.strip()})")
    if not found:
        return
    url = found.group(0)
    host = re.match(r"https://([^/:]+)", url).group(1)
    if not re.match(r"https://[^/]+:\d+", url):
        url = url.replace(host, f"{host}:{https_port}", 1)  # the address leaves out a port other than 443
    args = [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--user-data-dir=" + os.path.join(root, "chromium"), f"--host-resolver-rules=MAP {host} 127.0.0.1"]
    dom = subprocess.run(args + ["--dump-dom", url], env=dict(os.environ, HOME=home), capture_output=True, text=True, timeout=120)
    check("Hello from shop" in dom.stdout, f"Chromium opens {url} with no certificate warning")
    subprocess.run(args + ["--window-size=1000,600", "--screenshot=" + os.path.join(WORK, "chromium-secure.png"), url],
                   env=dict(os.environ, HOME=home), capture_output=True, timeout=120)

def stand_in_terminal(folder):
    """An x-terminal-emulator that writes down its words, NUL-separated, and opens no window."""
    os.makedirs(folder)
    program = os.path.join(folder, "x-terminal-emulator")
    with open(program, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.words.tmp\" && mv \"$0.words.tmp\" \"$0.words\"\n")
    os.chmod(program, 0o755)
    return program

LARAVEL_APP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "fixtures", "laravel8")

def laravel_site(sites):
    """A Laravel page with an N+1 loop in a parked folder, or None when PHP 8.2, Laravel or sqlite3 is missing."""
    if not all(os.path.exists(p) for p in ("/usr/bin/php-cgi8.2", "/usr/share/php/Illuminate/autoload.php", "/usr/bin/sqlite3")):
        return None
    app = os.path.join(sites, "lara")
    shutil.copytree(LARAVEL_APP, app)
    with open(os.path.join(app, "database", "schema.sql")) as schema:
        subprocess.run(["sqlite3", os.path.join(app, "database", "database.sqlite")], stdin=schema, check=True)
    return app

def page_value(bridge, body, want, limit=60):
    return wait_for(lambda: (lambda r: r["value"] if r and r["ok"] and want(r["value"]) else None)(bridge.call("__eval", {"body": body})), limit, 0.25)

def painted_shot(bridge, display, name):
    """A screenshot once the page has drawn what its DOM now holds."""
    bridge.call("__eval", {"body": "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise((r) => setTimeout(r, 300)); return true;"})
    subprocess.run(["import", "-window", "root", os.path.join(WORK, name)], env=dict(os.environ, DISPLAY=display))

def monitor_check(bridge, http_port, display):
    """The page's request in Requests and its trace's queries, as the app shows them."""
    out = subprocess.run(["curl", "-sS", "--max-time", "60", "--resolve", f"lara.test:{http_port}:127.0.0.1", f"http://lara.test:{http_port}/authors"],
                         capture_output=True, text=True)
    check(out.stdout == "Ada: 2\nBrian: 1\nGrace: 1\nKen: 0\nLinus: 0\nMargaret: 1", f"the Laravel page answers ({out.stdout!r} {out.stderr!r})")
    traces = wait_for(lambda: (lambda r: [t for t in r["value"] if t.get("route") == "/authors"] if r and r["ok"] else None)(
        bridge.call("api", {"method": "GET", "path": "/v1/monitor/traces?site=lara&limit=20"})), 30, 0.5)
    check(bool(traces), "the daemon keeps the page's trace")
    if not traces:
        return
    bridge.call("__eval", {"body": f"location.hash = '#/site/lara/requests?id={traces[0]['id']}'; return true;"})
    rows = page_value(bridge, "return [...document.querySelectorAll('.dk-waterfall .dk-wrow[data-kind] .dk-strong')].map((e) => e.textContent);",
                      lambda v: isinstance(v, list) and len(v) > 0)
    check(bool(rows) and f"Query \u00d7{traces[0]['queries'] - 1}" in rows, f"the trace's timeline shows the queries and the loop ({rows})")
    marked = page_value(bridge, "return document.querySelectorAll('.dk-wrow[data-finding=\"nPlusOne\"]').length;", lambda v: v == 1, 10)
    check(marked == 1, "the N+1 is marked on the timeline")
    painted_shot(bridge, display, "app-requests-trace.png")
    bridge.call("__eval", {"body": "[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.startsWith('Queries')).click(); return true;"})
    found = page_value(bridge, "return document.querySelector('.dk-trace-panel')?.textContent ?? '';", lambda v: isinstance(v, str) and "Quenlo found 1 N+1." in v, 20)
    check(bool(found), "the Queries tab names the N+1")
    painted_shot(bridge, display, "app-requests-queries.png")

def database_terminal_check(bridge, terminal):
    """open_database_terminal against the real daemon and a real MariaDB: the words the terminal is
    given run the service's client, connected to the database asked for."""
    if not os.path.exists("/usr/sbin/mariadbd"):
        print("skipped: the MariaDB packages are not installed")
        return
    words_file = terminal + ".words"
    def opened(args):
        if os.path.exists(words_file):
            os.unlink(words_file)
        r = bridge.call("open_database_terminal", args, limit=60)
        return r, wait_for(lambda: os.path.exists(words_file), 30) and open(words_file, "rb").read().split(b"\0")[:-1]
    r = bridge.call("api", {"method": "POST", "path": "/v1/services", "body": {"kind": "mariadb", "port": free_port()}})
    check(r and r["ok"], f"a MariaDB service is added ({r and r['value']})")
    running = wait_for(lambda: any(s.get("id") == "mariadb" and s.get("state") == "running"
                                   for s in bridge.call("api", {"method": "GET", "path": "/v1/state"})["value"].get("services", [])), 240, 0.5)
    check(bool(running), "MariaDB runs")
    if not running:
        return
    r = bridge.call("api", {"method": "POST", "path": "/v1/databases", "body": {"service": "mariadb", "name": "shop"}})
    check(r and r["ok"], f"the database shop is created ({r and r['value']})")
    r = bridge.call("open_database_terminal", {"service": "mariadb", "database": "-shop"})
    check(r and r["ok"] is False and r["value"] == "-shop isn't a database name" and not os.path.exists(words_file),
          f"a name the daemon would refuse opens nothing ({r and r['value']})")
    r = bridge.call("open_database_terminal", {"service": "nope"})
    check(r and r["ok"] is False and isinstance(r["value"], str) and r["value"] and not os.path.exists(words_file),
          f"an unknown service says the daemon's sentence ({r and r['value']})")
    for database, query, want in ((None, "SELECT 40 + 2;", "42"), ("shop", "SELECT DATABASE();", "shop")):
        r, words = opened({"service": "mariadb", "database": database})
        check(r and r["ok"] and r["value"] is None, f"open_database_terminal answers null ({r and r['value']})")
        if not words:
            check(False, "the terminal was started")
            continue
        words = [w.decode() for w in words]
        check(words[:3] == ["-e", "/bin/sh", "-c"] and os.path.basename(words[4]) in ("mariadb", "mysql"),
              f"the terminal runs the client through sh's words ({words})")
        check((database is None) or words[-1] == database, f"the database is the client's last word ({words[-1]})")
        # What the window would run, with the query typed and the closing shell left out.
        ran = subprocess.run(words[1:], input=query + "\n", capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, SHELL="/bin/true"))
        check(ran.returncode == 0 and want in ran.stdout, f"the client answers {query} with {want} ({ran.stdout!r} {ran.stderr!r})")
    r = bridge.call("api", {"method": "POST", "path": "/v1/services/mariadb/stop"}, limit=60)
    check(r and r["ok"], "MariaDB is stopped")
    r = bridge.call("open_database_terminal", {"service": "mariadb"})
    check(r and r["ok"] is False and "is off" in str(r["value"]), f"a stopped service says so ({r and r['value']})")

def site_terminal_check(bridge, root, display):
    """A site's terminal in the built interface: typing echo hi with the real keyboard runs it in the
    daemon's shell, and the view draws the answer (app-terminal.png)."""
    if not os.path.isdir(os.path.join(DIST, "assets")):
        print("skipped the terminal check: the app embeds the plain start page")
        return
    code = os.path.join(root, "code")
    os.makedirs(os.path.join(code, "hello"))
    with open(os.path.join(code, "hello", "index.php"), "w") as f:
        f.write("<?php echo 'hello';\n")
    r = bridge.call("api", {"method": "POST", "path": "/v1/park", "body": {"path": code}})
    check(r and r["ok"], f"the folder is parked ({r and r['value']})")
    bridge.call("__eval", {"body": "localStorage.setItem('wyvel.onboarded', '1'); location.hash = '#/site/hello/terminals?new=1'; return 1;"})
    focused = wait_for(lambda: (lambda r: r and r["ok"] and r["value"])(bridge.call("__eval", {"body": """
        const t = document.querySelector('.dk-terminal textarea'); if (!t) return false; t.focus();
        return document.activeElement === t && document.querySelector('.dk-terminal').dataset.renderer;"""})), 60, 0.3)
    check(bool(focused), f"the site's terminal opens and takes the focus ({focused})")
    terms = wait_for(lambda: (lambda r: r and r["ok"] and r["value"])(bridge.call("api", {"method": "GET", "path": "/v1/terminals"})), 30, 0.3)
    tid = terms[0]["id"] if terms else None
    check(bool(tid), "the daemon runs the terminal")
    if not tid:
        return
    # The shell's prompt first, so the typing isn't lost in its start-up.
    output = lambda: __import__("base64").b64decode(bridge.call("api", {"method": "GET", "path": f"/v1/terminals/{tid}/output"})["value"].get("data", "")).decode(errors="replace")
    wait_for(lambda: output().strip(), 30, 0.3)
    x11 = dict(os.environ, DISPLAY=display)
    wid = subprocess.run(["xdotool", "search", "--name", "^Quenlo$"], env=x11, capture_output=True, text=True).stdout.split()
    if wid:
        subprocess.run(["xdotool", "windowactivate", "--sync", wid[0]], env=x11)
    bridge.call("__eval", {"body": "document.querySelector('.dk-terminal textarea').focus(); return 1;"})
    subprocess.run(["xdotool", "type", "--delay", "40", "echo hi"], env=x11)
    subprocess.run(["xdotool", "key", "Return"], env=x11)
    answered = wait_for(lambda: "\rhi\r\n" in output(), 30, 0.3)
    check(bool(answered), f"typing echo hi runs it and the shell answers hi ({output()[-200:]!r})")
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", os.path.join(WORK, "app-terminal.png")], env=x11)


CLICK = """const want = %s; const end = Date.now() + %d;
    while (Date.now() < end) {
        const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === want && !b.disabled);
        if (b) { b.click(); return true; }
        await new Promise(r => setTimeout(r, 100));
    }
    return false;"""

def open_site_check(bridge, folder, display):
    """Open on a site's Overview hands the system's opener the address the daemon gives, with the
    proxy's port on a daemon that serves on ports of its own (app-open-site.png)."""
    if not os.path.isdir(os.path.join(DIST, "assets")):
        print("skipped the Open check: the app embeds the plain start page")
        return
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url.tmp\" && mv \"$0.url.tmp\" \"$0.url\"\n")
    os.chmod(opener, 0o755)
    sites = bridge.call("api", {"method": "GET", "path": "/v1/state"})["value"]["sites"]
    url = next((s.get("url") for s in sites if s["id"] == "hello"), None)
    check(bool(url) and url.rsplit(":", 1)[-1].isdigit(), f"the daemon gives hello's address with its port ({url})")
    bridge.call("__eval", {"body": "location.hash = '#/site/hello/overview'; return 1;"})
    r = bridge.call("__eval", {"body": CLICK % (json.dumps("Open"), 30000)}, limit=60)
    check(r and r["value"] is True, "the Overview offers Open")
    got = wait_for(lambda: os.path.exists(opener + ".url") and open(opener + ".url").read(), 30)
    check(got == url, f"Open opens the daemon's address ({got!r}, the daemon gives {url!r})")
    painted_shot(bridge, display, "app-open-site.png")

def first_run_check(bridge, display, home, built):
    """The first run as a user meets it: through the steps to Park a folder, the desktop's folder
    chooser, and the parked folder's sites listed in Sites."""
    if not built:
        print("skipped: the first run needs the built interface")
        return
    parked = os.path.join(home, "Projects")
    for name in ("alpha", "beta"):
        os.makedirs(os.path.join(parked, name))
        with open(os.path.join(parked, name, "index.html"), "w") as f:
            f.write(f"<h1>{name}</h1>")
    click = lambda words, wait=30: (lambda r: bool(r and r["ok"] and r["value"]))(
        bridge.call("__eval", {"body": CLICK % (json.dumps(words), wait * 1000)}, limit=wait + 30))
    bridge.call("__eval", {"body": "localStorage.clear(); location.hash = '#/onboarding'; return 1;"})
    check(click("Continue"), "the ports step goes on")
    # Set-up may be needed or not; either way the step lets the user go on.
    click("Set up Linux", 10)
    check(click("Continue", 150), "the set-up step goes on")
    check(click("Continue"), "the features step goes on")
    check(click("Park a folder"), "Park a folder is there")
    x11 = dict(os.environ, DISPLAY=display)
    title = "Choose a folder of projects to park"
    chooser = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", title], env=x11, capture_output=True, text=True).stdout.split(), 30, 0.2)
    check(bool(chooser), "the folder chooser opens")
    if not chooser:
        return
    subprocess.run(["import", "-window", "root", os.path.join(WORK, "app-folder-chooser.png")], env=x11)
    subprocess.run(["xdotool", "windowactivate", "--sync", chooser[0]], env=x11)
    subprocess.run(["xdotool", "key", "--window", chooser[0], "ctrl+l"], env=x11)
    time.sleep(0.5)
    # Into the folder by its path, then Choose: what a user does who types where it is.
    subprocess.run(["xdotool", "type", "--delay", "20", parked + "/"], env=x11)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Return"], env=x11)
    time.sleep(1)
    subprocess.run(["import", "-window", "root", os.path.join(WORK, "app-folder-chooser-typed.png")], env=x11)
    subprocess.run(["xdotool", "key", "alt+c"], env=x11)
    state = lambda: bridge.call("api", {"method": "GET", "path": "/v1/state"})["value"]
    listed = wait_for(lambda: parked in state().get("parkedPaths", []), 30, 0.2)
    check(bool(listed), f"the chosen folder is parked ({state().get('parkedPaths')})")
    shown = wait_for(lambda: (lambda r: r and r["ok"] and r["value"])(bridge.call("__eval", {"body":
        "return location.hash.startsWith('#/sites') && ['alpha', 'beta'].every(n => document.body.innerText.includes(n + '.test'));"})), 30, 0.2)
    check(bool(shown), "Sites lists the parked folder's sites")
    subprocess.run(["import", "-window", "root", os.path.join(WORK, "app-first-run-parked.png")], env=x11)

def main():
    os.makedirs(WORK, exist_ok=True)
    root = tempfile.mkdtemp(prefix="app-e2e-", dir=WORK)
    xvfb, display = start_xvfb("1600x1000")
    wm = None
    apps = []
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True).stdout.split()
    BUS["address"], bus_pid = bus[0], int(bus[1])
    try:
        wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # 1. No wyveld beside the app.
        solo = os.path.join(root, "solo")
        os.makedirs(solo)
        shutil.copy(os.path.join(BIN, "quenlo_app"), solo)
        home1 = os.path.join(root, "home1")
        os.makedirs(home1)
        app = start_app(solo, home1, os.path.join(root, "b1.sock"), display)
        apps.append(app)
        bridge = Bridge(os.path.join(root, "b1.sock"))
        errors = wait_for(lambda: len(bridge.events("wyvel-daemon-error")) >= 2 and bridge.events("wyvel-daemon-error"), 30)
        check(bool(errors) and all(e["payload"] == "Couldn't find wyveld next to the app" for e in errors),
              "every window hears that wyveld is missing, again and again")
        check(not os.path.exists(os.path.join(home1, "data", "logs", "wyveld.log")), "no wyveld.log without wyveld")
        reply = bridge.call("__windows")
        main = next(w for w in reply["value"] if w["label"] == "main")
        check((main["width"], main["height"]) == (1180, 760), f"main window opens at 1180x760 ({main['width']}x{main['height']})")
        wid = subprocess.run(["xdotool", "search", "--name", "^Quenlo$"], env=dict(os.environ, DISPLAY=display),
                             capture_output=True, text=True).stdout.split()
        if wid:
            subprocess.run(["xdotool", "windowsize", wid[0], "300", "200"], env=dict(os.environ, DISPLAY=display))
            small = wait_for(lambda: next((w for w in bridge.call("__windows")["value"] if w["label"] == "main" and w["width"] < 1180), None), 10)
            check(bool(small) and small["width"] >= 560 and small["height"] >= 480,
                  f"main window can't be made smaller than 560x480 ({small and (small['width'], small['height'])})")
        invite = "https://calm-river.trycloudflare.com/#" + "ab" * 16
        link = "wyvel://pair/join?invite=" + invite.replace(":", "%3A").replace("/", "%2F").replace("#", "%23")
        second = start_app(solo, home1, os.path.join(root, "b1-second.sock"), display, args=[link])
        check(second.wait(30) == 0, "a second launch hands over and ends")
        r = bridge.call("pair_take_invite")
        check(r and r["value"] == invite, f"the second launch's invite reaches the running app ({r})")
        second = start_app(solo, home1, os.path.join(root, "b1-third.sock"), display, args=["wyvel://pair/invite-1"])
        check(second.wait(30) == 0 and bridge.call("pair_take_invite")["value"] is None, "a link that isn't an invite is dropped")
        r = bridge.call("pair_take_invite")
        check(r and r["value"] is None, "the invite is taken once")
        r = bridge.call("api", {"method": "PATCH", "path": "/v1/state"})
        check(r and r["ok"] is False and r["value"] == "unsupported method PATCH", "api PATCH rejects and sends nothing")
        fetch = """const r = await fetch(path); const b = new Uint8Array(await r.arrayBuffer());
            const d = new Uint8Array(await crypto.subtle.digest('SHA-256', b));
            return {status: r.status, csp: r.headers.get('content-security-policy'),
                    sha: Array.from(d).map(x => x.toString(16).padStart(2, '0')).join('')};"""
        import hashlib
        def sha(name):
            with open(os.path.join(DIST, name), "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()
        def page_fetch(path):
            r = bridge.call("__eval", {"body": "const path = %s;\n%s" % (json.dumps(path), fetch)})
            return r["value"] if r and r["ok"] else {}
        for path in ("/", "/index.html"):
            got = page_fetch(path)
            check(got.get("sha") == sha("index.html") and got.get("csp") == CSP, f"{path} answers the start page with its policy")
        got = page_fetch("/assets/missing-file.js")
        check(got.get("sha") == sha("index.html"), "a missing asset answers the start page")
        other = sorted(n for n in os.listdir(DIST) if n != "index.html" and os.path.isfile(os.path.join(DIST, n)))
        if other:
            got = page_fetch("/" + other[0])
            check(got.get("sha") == sha(other[0]) and got.get("csp") is None, f"/{other[0]} answers the built file's bytes")
        r = bridge.call("__eval", {"body": """const s = document.createElement('script'); s.textContent = 'window.__inline = 1';
            document.body.appendChild(s); await new Promise(r => setTimeout(r, 100)); return window.__inline === undefined;"""})
        check(r and r["value"] is True, "the page runs no inline script")
        # Both the header's policy and the page's own apply; the stylesheet inlines its smallest faces.
        r = bridge.call("__eval", {"body": """await Promise.allSettled([400, 700].map((w) => document.fonts.load(`${w} 14px 'Geist Mono'`, '\\u2500\\u2502 \\u0416 \\u1ec6')));
            await document.fonts.ready;
            const mono = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Geist Mono' && f.status !== 'unloaded');
            return [mono.length, mono.filter((f) => f.status !== 'loaded').length];"""})
        check(r and r["value"] and r["value"][0] >= 6 and r["value"][1] == 0, f"every Geist Mono face the page asks for loads, inlined ones too ({r})")
        r = bridge.call("__eval", {"body": "return [window.wyvelBridge.label, Object.isFrozen(window.wyvelBridge)];"})
        check(r and r["value"] == ["main", True], "the bridge knows its window and is frozen")
        bridge.call("__eval", {"body": "location.href = 'https://example.invalid/'; await new Promise(r => setTimeout(r, 500)); return 1;"})
        uri = next(w["uri"] for w in bridge.call("__windows")["value"] if w["label"] == "main")
        check(uri.startswith("quenlo://app/"), f"the main frame doesn't leave the app scheme ({uri})")
        layout_file = os.path.join(home1, "config", "com.quenlo.app", "layout.json")
        def settled_mtime():
            a = os.path.getmtime(layout_file) if os.path.exists(layout_file) else None
            time.sleep(0.8)
            b = os.path.getmtime(layout_file) if os.path.exists(layout_file) else None
            return a == b
        wait_for(settled_mtime, 20)
        before = os.path.getmtime(layout_file) if os.path.exists(layout_file) else None
        sent_at = time.time()
        r = bridge.call("layout_set", {"layout": {"floating": [{"id": "a", "path": "/import?from=projects"}, {"id": "b", "path": "/logs"},
                                                            {"id": "b", "path": "/x"}, {"id": "", "path": "/y"}]}})
        check(r and r["ok"], "layout_set answers")
        got = bridge.call("layout_get")["value"]
        check([(p["id"], p["path"]) for p in got["floating"]] == [("b", "/logs")], f"only b -> /logs is kept ({got['floating']})")
        wins = bridge.call("__windows")["value"]
        check(any(w["label"] == "panel-b" for w in wins), "window panel-b exists")
        panel = next(w for w in wins if w["label"] == "panel-b")
        main = next(w for w in bridge.call("__windows")["value"] if w["label"] == "main")
        written = wait_for(lambda: os.path.exists(layout_file) and os.path.getmtime(layout_file) != before and os.path.getmtime(layout_file), 10)
        check(bool(written) and written - sent_at >= 0.3, f"layout.json is written about 400 ms later ({written and round(written - sent_at, 3)} s)")
        time.sleep(1.5)
        check(os.path.getmtime(layout_file) == written, "layout.json is written once")
        with open(layout_file) as f:
            saved = json.load(f)
        check([p["id"] for p in saved["floating"]] == ["b"], "layout.json holds panel b")
        # Dragging the panel over the main window offers to dock it, and letting go drops it there.
        x11 = dict(os.environ, DISPLAY=display)
        for step in range(6):
            subprocess.run(["xdotool", "windowmove", str(panel["xid"]), str(300 + 10 * step), str(200 + 10 * step)], env=x11)
            time.sleep(0.05)
        drop = wait_for(lambda: bridge.events("dock-drop"), 10)
        check(bool(drop) and drop[0]["window"] == "main" and drop[0]["payload"]["id"] == "b", f"dragging panel b onto the main window drops it there ({drop and drop[0]})")
        hovers = bridge.events("dock-hover")
        check(any(h["payload"] for h in hovers) and hovers[-1]["payload"] is None, "the main window hears the hover, then its end")
        subprocess.run(["import", "-window", "root", os.path.join(WORK, "app-no-daemon.png")], env=dict(os.environ, DISPLAY=display))
        stop(app)

        # 2. An older daemon is replaced by the real one beside the app.
        if not os.path.exists(os.path.join(BIN, "wyveld")):
            raise SystemExit(f"FAIL no wyveld in {BIN}")
        home2 = os.path.join(root, "home2")
        os.makedirs(os.path.join(home2, "data", "logs"))
        with open(os.path.join(home2, "data", "logs", "wyveld.log"), "w") as f:
            f.write("old run\n")
        stand_in = StandIn(os.path.join(home2, "data", "run", "wyveld.sock"))
        stand_in.start()
        prefix = os.path.join(root, "sysroot")
        make_prefix(prefix)
        clean = snapshot(prefix)
        https_port = free_port()
        terminal = stand_in_terminal(os.path.join(root, "terminal"))
        # A parked Laravel site for the Monitor's screens.
        lara = laravel_site(os.path.join(root, "sites"))
        if lara:
            with open(os.path.join(home2, "data", "config.toml"), "w") as f:
                f.write(f'php_version = "8.2"\nparked = [{json.dumps(os.path.dirname(lara))}]\n')
        http_port = free_port()
        # As root the app gets a resolver of its own: first one that answers nothing, later the
        # daemon's DNS server on port 53, as a system whose resolver took the rule would ask it.
        resolv = None
        if os.geteuid() == 0 and shutil.which("unshare") and port_free(53):
            resolv = os.path.join(root, "resolv.conf")
            with open(resolv, "w") as f:
                f.write("nameserver 127.0.0.9\noptions timeout:1 attempts:1\n")
        dns_port = 53 if resolv else free_port()
        app = start_app(BIN, home2, os.path.join(root, "b2.sock"), display, resolv=resolv, QUENLO_SETUP_ROOT=prefix, TERMINAL="",
                        PATH=os.path.dirname(terminal) + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                        WYVEL_HTTP_PORT=str(http_port), WYVEL_HTTPS_PORT=str(https_port), WYVEL_DNS_PORT=str(dns_port))
        apps.append(app)
        bridge = Bridge(os.path.join(root, "b2.sock"))
        check(bool(wait_for(lambda: ("POST /v1/shutdown", "{}") in stand_in.requests, 60)), "the old daemon is sent POST /v1/shutdown {}")
        health = wait_for(lambda: (lambda r: r if r and r["ok"] and r["value"].get("version") == "0.20.0" else None)(
            bridge.call("api", {"method": "GET", "path": "/v1/health"})), 90, 0.5)
        check(bool(health), "health then reports 0.20.0")
        with open(os.path.join(home2, "data", "logs", "wyveld.log")) as f:
            check("old run" not in f.read(), "wyveld.log was truncated")
        state = wait_for(lambda: [e for e in bridge.events("wyvel-event") if e["payload"].get("type") == "state"], 30)
        check(bool(state), "windows hear {type: state} after the daemon answers")
        # The plain start page says so; the built interface draws its own screens.
        shown = wait_for(lambda: (lambda r: r and r["ok"] and (r["value"] is None or "is running" in r["value"]))(
            bridge.call("__eval", {"body": "const s = document.getElementById('status'); return s ? s.textContent : null;"})), 30, 0.2)
        check(bool(shown), "the page shows the running daemon")
        subprocess.run(["import", "-window", "root", os.path.join(WORK, "app-daemon.png")], env=dict(os.environ, DISPLAY=display))
        if lara:
            monitor_check(bridge, http_port, display)
        else:
            print("skipped: the Monitor's screens need php8.2-cgi, php-laravel-framework and sqlite3")
        database_terminal_check(bridge, terminal)
        site_terminal_check(bridge, root, display)
        open_site_check(bridge, os.path.dirname(terminal), display)
        first_run_check(bridge, display, home2, os.path.exists(os.path.join(DIST, "assets")))

        # 3. Set-up against the root prefix, then its removal. Success is a .test name that
        # resolves through the system's resolver, not a file read back.
        if os.geteuid() == 0 and resolv:
            ca = os.path.join(home2, "data", "ca", "wyvel-ca.pem")
            wait_for(lambda: os.path.exists(ca), 30)
            drop_in_path = os.path.join(prefix, "etc/systemd/resolved.conf.d/quenlo.conf")
            # Stock Debian's NetworkManager needs port 53 for its dnsmasq; a port 53 the user gave
            # through WYVEL_DNS_PORT stays, and set-up says what to change before it writes anything.
            nm_parts = [os.path.join(prefix, p) for p in ("run/NetworkManager", "etc/NetworkManager", "usr/sbin/dnsmasq")]
            os.makedirs(nm_parts[0])
            os.makedirs(nm_parts[1])
            with open(os.path.join(nm_parts[1], "NetworkManager.conf"), "w") as f:
                f.write("[main]\nplugins=ifupdown,keyfile\n")
            os.makedirs(os.path.dirname(nm_parts[2]))
            with open(nm_parts[2], "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(nm_parts[2], 0o755)
            r = bridge.call("run_setup", limit=120)
            check(r and r["ok"] is False and "listens on port 53 because WYVEL_DNS_PORT says so" in r["value"],
                  f"set-up leaves a DNS port the user set and says what to change ({r and r['value']})")
            check(sorted(os.listdir(nm_parts[1])) == ["NetworkManager.conf"], "nothing is written for NetworkManager then")
            shutil.rmtree(nm_parts[0])
            shutil.rmtree(nm_parts[1])
            shutil.rmtree(os.path.dirname(nm_parts[2]))
            r = bridge.call("run_setup", limit=120)
            check(r and r["ok"] is False and r["value"].startswith("HTTPS and ports 80 and 443 are set up, but .test names don't resolve. "
                                                                   "This system runs neither systemd-resolved nor NetworkManager with dnsmasq"),
                  f"without a resolver to take the rule, set-up says .test won't resolve and why ({r and r['value']})")
            check(not os.path.exists(drop_in_path) and not os.path.exists(os.path.join(prefix, "etc/NetworkManager")),
                  "no rule is written for a resolver that doesn't run")
            resolved_run = os.path.join(prefix, "run/systemd/resolve")
            os.makedirs(resolved_run)
            r = bridge.call("run_setup", limit=120)
            check(r and r["ok"] is False and "systemd-resolved has Quenlo's rule, but quenlo-setup-check.test didn't resolve" in r["value"],
                  f"a rule the resolver doesn't act on is no success ({r and r['value']})")
            with open(resolv, "w") as f:
                f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
            r = bridge.call("run_setup", limit=120)
            check(r and r["ok"], f"run_setup succeeds once .test resolves ({r and r['value']})")
            with open(drop_in_path) as f:
                drop_in = f.read()
            check("[Resolve]" in drop_in and "Domains=~test" in drop_in and "# Quenlo" in drop_in, "the resolver drop-in is written")
            fp = lambda path: subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", path],
                                             capture_output=True, text=True).stdout.strip()
            with open(os.path.join(prefix, "etc/ssl/certs/ca-certificates.crt")) as f:
                bundle = f.read()
            with open(ca) as f:
                check(f.read().split("-----BEGIN CERTIFICATE-----")[1].strip()[:60] in bundle, "the CA is in the system bundle")
            nss = subprocess.run(["certutil", "-L", "-d", "sql:" + os.path.join(home2, ".pki", "nssdb"), "-n", "Quenlo Local CA"],
                                 capture_output=True, text=True)
            check(nss.returncode == 0, "the CA is in the user's NSS database")
            caps = subprocess.run(["getcap", os.path.join(BIN, "wyveld")], capture_output=True, text=True).stdout
            check("cap_net_bind_service" in caps, f"wyveld may bind 80 and 443 ({caps.strip()})")
            check(os.path.exists(os.path.join(home2, "data", "ca", "trusted")), "the daemon was told the CA is trusted")
            chromium_check(root, home2, https_port)
            # Remove undoes the steps it is given and leaves the others in place.
            r = bridge.call("run_uninstall", {"steps": "dns-rule"}, limit=120)
            check(r and r["ok"], f"run_uninstall of the DNS rule succeeds ({r and r['value']})")
            with open(os.path.join(prefix, "etc/ssl/certs/ca-certificates.crt")) as f, open(ca) as g:
                kept = g.read().split("-----BEGIN CERTIFICATE-----")[1].strip()[:60] in f.read()
            caps = subprocess.run(["getcap", os.path.join(BIN, "wyveld")], capture_output=True, text=True).stdout
            check(not os.path.exists(drop_in_path) and kept and "cap_net_bind_service" in caps,
                  f"removing the DNS rule keeps the certificate and the port permission ({caps.strip()})")
            r = bridge.call("run_uninstall", {"steps": "bogus"}, limit=30)
            check(r and r["ok"] is False and "steps" in str(r["value"]), f"run_uninstall refuses steps it doesn't know ({r and r['value']})")
            r = bridge.call("run_uninstall", {"steps": "ca,ports"}, limit=120)
            check(r and r["ok"], f"run_uninstall succeeds ({r and r['value']})")
            shutil.rmtree(os.path.join(prefix, "run"))
            after = snapshot(prefix)
            check(after == clean, f"removal leaves the prefix as it was ({set(after) ^ set(clean)})")
            caps = subprocess.run(["getcap", os.path.join(BIN, "wyveld")], capture_output=True, text=True).stdout
            check("cap_net_bind_service" not in caps, "wyveld's capability is removed")
        # 4. The same set-up from a build, without the app: the helper run straight as root.
        if os.geteuid() == 0:
            ca = os.path.join(home2, "data", "ca", "wyvel-ca.pem")
            built = os.path.join(root, "from-build")
            make_prefix(built)
            clean_built = snapshot(built)
            helper = [os.path.join(BIN, "quenlo-setup-helper")]
            env = {k: v for k, v in os.environ.items() if k not in ("SUDO_UID", "PKEXEC_UID")}
            ran = subprocess.run(helper + ["setup", "--tld", "test", "--dns-port", "5353", "--ca", ca, "--root", built],
                                 capture_output=True, text=True, env=env, timeout=120)
            said = ran.stderr.strip().splitlines()[-1] if ran.stderr.strip() else ""
            check(ran.returncode == 3 and said.startswith("This system runs neither systemd-resolved nor NetworkManager with dnsmasq"),
                  f"the helper from a build says .test won't resolve and why ({ran.returncode} {said})")
            with open(os.path.join(built, "etc/ssl/certs/ca-certificates.crt")) as f, open(ca) as g:
                check(g.read().split("-----BEGIN CERTIFICATE-----")[1].strip()[:60] in f.read(), "the helper from a build trusts the CA")
            # What a set-up without a resolver applied: the certificate and the port permission, each
            # removed on its own.
            ran = subprocess.run(helper + ["remove", "--steps", "ca", "--root", built], capture_output=True, text=True, env=env, timeout=120)
            caps = subprocess.run(["getcap", os.path.join(BIN, "wyveld")], capture_output=True, text=True).stdout
            check(ran.returncode == 0 and snapshot(built) == clean_built and "cap_net_bind_service" in caps,
                  f"its remove of the certificate leaves the root as it was and keeps the port permission ({ran.stderr.strip()} {caps.strip()})")
            ran = subprocess.run(helper + ["remove", "--steps", "ports", "--root", built], capture_output=True, text=True, env=env, timeout=120)
            caps = subprocess.run(["getcap", os.path.join(BIN, "wyveld")], capture_output=True, text=True).stdout
            check(ran.returncode == 0 and "cap_net_bind_service" not in caps, f"its remove of the port permission takes it back ({caps.strip()})")
            ran = subprocess.run(helper + ["remove", "--root", built], capture_output=True, text=True, env=env, timeout=120)
            check(ran.returncode == 0 and snapshot(built) == clean_built, f"its remove leaves the root as it was ({ran.stderr.strip()})")
        bridge.call("quit", limit=30)
        check(wait_for(lambda: app.poll() is not None, 30) is not None or app.poll() is not None, "quit ends the app")
        # The real daemon keeps running after the app: stop it.
        subprocess.run(["curl", "-s", "--unix-socket", os.path.join(home2, "data", "run", "wyveld.sock"), "-X", "POST",
                        "-H", "content-type: application/json", "-d", "{}", "http://wyveld/v1/shutdown"], capture_output=True)
    finally:
        for a in apps:
            stop(a)
        if wm:
            wm.terminate()
        xvfb.terminate()
        os.kill(bus_pid, signal.SIGTERM)
        if failures:
            for home in ("home1", "home2"):
                if os.path.exists(os.path.join(root, home, "app.log")):
                    shutil.copy(os.path.join(root, home, "app.log"), os.path.join(WORK, home + "-app.log"))
        shutil.rmtree(root, ignore_errors=True)
    print("screenshots in", WORK)
    sys.exit(1 if failures else 0)

main()
