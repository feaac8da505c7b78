"""What the app's end-to-end scripts share: checks, waiting, and the test bridge client."""
import json, os, select, shutil, signal, socket, subprocess, sys, threading, time

failures = []

def require_tools(*tools):
    """Skips the script (exit 77) when a tool it drives is missing."""
    for tool in tools:
        if not shutil.which(tool):
            print(f"skipped: {tool} is missing")
            sys.exit(77)

def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)

def wait_for(pred, limit=60.0, step=0.05):
    end = time.time() + limit
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return None

def start_display(argv, **popen):
    """Starts an X server (argv without its -displayfd) on a display number it claims itself, so
    scripts and tests running at once never share one. Returns (process, ":N"), or (None, None)."""
    read, write = os.pipe()
    server = subprocess.Popen(argv[:1] + ["-displayfd", str(write)] + argv[1:], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n") and select.select([pipe], [], [], 30)[0]:
            piece = os.read(pipe.fileno(), 16)
            if not piece:
                break
            number += piece
    if not number.strip().isdigit():
        server.kill()
        return None, None
    return server, ":" + number.strip().decode()

def start_xvfb(size, **popen):
    xvfb, display = start_display(["Xvfb", "-screen", "0", size + "x24", "-nolisten", "tcp"], **popen)
    if not xvfb:
        raise RuntimeError("Xvfb didn't start")
    return xvfb, display

def call_tunnel_files(root, data):
    """The real daemon's call tunnel as a stand-in, with a resolver that never answers so the call
    goes live on it. Returns the publishers file for WYVEL_PUBLISHERS."""
    os.makedirs(os.path.join(data, "bin"), exist_ok=True)
    tunnel = os.path.join(data, "bin", "cloudflared")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "cloudflared_stand_in.py"), tunnel)
    os.chmod(tunnel, 0o755)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        dead = s.getsockname()[1]
    publishers = os.path.join(root, "publishers.json")
    with open(publishers, "w") as f:
        json.dump({"tunnelResolver": f"127.0.0.1:{dead}"}, f)
    return publishers

def start_real_call(bridge_path):
    """Once the app keeps the real daemon running, a call started there. Returns the app's bridge."""
    bridge = Bridge(bridge_path)
    up = wait_for(lambda: (bridge.call("api", {"method": "GET", "path": "/v1/health"}) or {}).get("ok"), 60)
    check(bool(up), "the app keeps the real daemon running")
    r = bridge.call("api", {"method": "POST", "path": "/v1/pair/start"})
    check(bool(r and r["ok"]), f"a call starts ({r})")
    return bridge

def end_app_and_daemon(app, data):
    """Stops the app, and the real daemon it kept, however the checks went."""
    if app.poll() is None:
        os.killpg(app.pid, signal.SIGKILL)
    subprocess.run(["curl", "-s", "--unix-socket", os.path.join(data, "run", "wyveld.sock"), "-X", "POST", "-H",
                    "content-type: application/json", "-d", "{}", "http://wyveld/v1/shutdown"], capture_output=True, timeout=30)

class Bridge:
    def __init__(self, path):
        self.sock = wait_for(lambda: self._connect(path), 60)
        self.lines, self.lock, self.next = [], threading.Lock(), 1
        threading.Thread(target=self._read, daemon=True).start()
    def _connect(self, path):
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            return s
        except OSError:
            return None
    def _read(self):
        f = self.sock.makefile("r")
        for line in f:
            with self.lock:
                self.lines.append(json.loads(line))
    def call(self, cmd, args=None, window="main", limit=60):
        with self.lock:
            i = self.next
            self.next += 1
        self.sock.sendall((json.dumps({"id": i, "window": window, "cmd": cmd, "args": args or {}}) + "\n").encode())
        def found():
            with self.lock:
                return next((l for l in self.lines if l.get("reply") == i), None)
        return wait_for(found, limit)
    def events(self, name):
        with self.lock:
            return [l for l in self.lines if l.get("event") == name]
    def windows(self):
        return {w["label"]: w for w in self.call("__windows")["value"]}
