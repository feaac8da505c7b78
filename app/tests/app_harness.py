"""What the app's end-to-end scripts share: checks, waiting, and the test bridge client."""
import json, os, select, shutil, socket, subprocess, sys, threading, time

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

def start_xvfb(size, **popen):
    """Starts Xvfb on a display number it claims itself, so scripts and tests running at once never
    share one. Returns (process, ":N")."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n") and select.select([pipe], [], [], 30)[0]:
            piece = os.read(pipe.fileno(), 16)
            if not piece:
                break
            number += piece
    if not number.strip().isdigit():
        xvfb.kill()
        raise RuntimeError("Xvfb didn't start")
    return xvfb, ":" + number.strip().decode()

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
