#!/usr/bin/env python3
"""The app beside the main window, under Xvfb with openbox, a session bus, trayer and dunst: the tray
icon, the pair and voice helpers it keeps, their one-shot questions, the dictation display and call
bar, previews, invite links and assistant links. A daemon of the app's own version stands in on the
socket and serves the states this test sets, so every state the tray and helpers follow can be made.

Usage: outside_windows_e2e.py <bin folder> <work folder>. Skips (exit 77) when a tool is missing.
"""
import json, os, shutil, signal, socket, subprocess, sys, tempfile, threading, time

BIN, WORK = sys.argv[1], sys.argv[2]
from app_harness import Bridge, call_tunnel_files, end_app_and_daemon, start_real_call, check, failures, require_tools, start_xvfb, wait_for

require_tools("Xvfb", "openbox", "dbus-daemon", "gdbus", "trayer", "dunst", "dunstctl", "minisign", "xdotool", "import")

class StandIn(threading.Thread):
    """wyveld 0.20.0 on the socket: the state this test sets, a live event stream, and a record of requests."""
    def __init__(self, path):
        super().__init__(daemon=True)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        self.requests, self.streams, self.lock = [], [], threading.Lock()
        self.state = {"sites": [], "wyvelCommand": "/usr/bin/wyvel"}
        self.srv = socket.socket(socket.AF_UNIX)
        self.srv.bind(path)
        self.srv.listen(16)
    def run(self):
        while True:
            try:
                c, _ = self.srv.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()
    def serve(self, c):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(4096)
            if not chunk:
                return c.close()
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = next((int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")), 0)
        while len(body) < length:
            body += c.recv(4096)
        request = head.split(b"\r\n")[0].decode().rsplit(" ", 1)[0]
        with self.lock:
            self.requests.append((request, body.decode()))
        if request == "GET /v1/events":
            c.sendall(b"HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n")
            with self.lock:
                self.streams.append(c)
            return
        if request == "GET /v1/health":
            answer = {"ok": True, "version": "0.20.0"}
        elif request == "GET /v1/state":
            with self.lock:
                answer = self.state
        else:
            answer = {"ok": True}
        text = json.dumps(answer).encode()
        c.sendall(b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: %d\r\nconnection: close\r\n\r\n%s" % (len(text), text))
        c.close()
    def set_state(self, **members):
        with self.lock:
            self.state = dict(self.state, **members)
            streams = list(self.streams)
        for s in streams:
            try:
                s.sendall(b'data: {"type":"state"}\n\n')
            except OSError:
                pass
    def sent(self, request):
        with self.lock:
            return [b for r, b in self.requests if r == request]

def lines(path):
    return open(path).read().splitlines() if os.path.exists(path) else []

HELPER = """#!/bin/sh
# Answers the one-shot questions; a kept run notes itself and dies at once.
case "$1" in
  devices) echo '{"microphones":[{"id":"m1","name":"Desk mic"}],"cameras":[]}' ;;
  hang) exec sleep 60 ;;
  *) echo "${WYVEL_PAIR_APP_PIPE:-none} $(readlink /proc/self/fd/0 | cut -c1-5)" >> "$0.starts" ;;
esac
"""

# The desktop's file manager on the session bus, as far as "show this file" goes: it notes the URIs.
FILE_MANAGER = """
import sys
from gi.repository import Gio, GLib
node = Gio.DBusNodeInfo.new_for_xml('<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems">'
    '<arg type="as" direction="in"/><arg type="s" direction="in"/></method></interface></node>')
def called(conn, sender, path, iface, method, params, invocation):
    with open(sys.argv[1], "a") as f:
        f.writelines(u + "\\n" for u in params.unpack()[0])
    invocation.return_value(None)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 lambda conn, name: conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], called),
                 lambda conn, name: print("ready", flush=True), None)
GLib.MainLoop().run()
"""

def real_daemon_call(root, folder, env):
    """With the real wyveld beside the app: a call the daemon hosts starts the pair helper with the
    app's pipe, and the tray says so."""
    if not os.path.exists(os.path.join(BIN, "wyveld")):
        print("skipped: wyveld isn't built")
        return
    for name in ("wyveld", "wyvel"):
        shutil.copy(os.path.join(BIN, name), folder)
    home = os.path.join(root, "home-real")
    data = os.path.join(home, "data")
    publishers = call_tunnel_files(root, data)
    starts = os.path.join(folder, "wyvel_pair.starts")
    if os.path.exists(starts):
        os.unlink(starts)
    bridge_path = os.path.join(root, "bridge-real.sock")
    real_env = dict(env, HOME=home, WYVEL_HOME=data, XDG_CONFIG_HOME=os.path.join(home, "config"), WYVEL_PUBLISHERS=publishers,
                    QUENLO_TEST_BRIDGE=bridge_path, WYVEL_HTTP_PORT="0", WYVEL_HTTPS_PORT="0", WYVEL_DNS_PORT="0",
                    QUENLO_DRAG_LIMIT_MS="1500")
    app = subprocess.Popen([os.path.join(folder, "quenlo_app")], env=real_env, cwd=folder, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(WORK, "app-real.log"), "w"), start_new_session=True)
    try:
        bridge = start_real_call(bridge_path)
        check(wait_for(lambda: lines(starts), 30) and lines(starts)[0] == "1 pipe:",
              f"the real daemon's call starts the pair helper with WYVEL_PAIR_APP_PIPE=1 ({lines(starts)})")
        tooltip = lambda: bridge.call("__tray")["value"]["tooltip"]
        check(wait_for(lambda: tooltip() == "Quenlo: in a Rova call", 20), f"the tray shows the call ({tooltip()})")
        # A drag its page never ends (here cut to 1.5 s) drops the bar at the place nearest the pointer.
        if wait_for(lambda: "pair-bar" in bridge.windows(), 20):
            subprocess.run(["xdotool", "mousemove", "1250", "400"], env=real_env)
            bridge.call("pair_bar_drag_start", {"x": 10, "y": 10, "animate": False}, window="pair-bar")
            dropped = wait_for(lambda: "pair-snap" not in bridge.windows() and bridge.call("pair_bar_place")["value"]["place"] == "right", 20)
            check(bool(dropped), f"a drag left unended drops the bar by itself ({bridge.call('pair_bar_place')['value']})")
        else:
            check(False, "the real call opens the call bar")
        # A restart asked for during the call (after a permission change) ends the call on its way.
        # The new program makes its bridge anew: wait for that one, not the old one on its way out.
        old_bridge = os.stat(bridge_path).st_ino
        bridge.call("restart_app")
        wait_for(lambda: os.path.exists(bridge_path) and os.stat(bridge_path).st_ino != old_bridge, 60)
        bridge = Bridge(bridge_path)
        state = wait_for(lambda: (lambda r: r["value"] if r and r["ok"] else None)(bridge.call("api", {"method": "GET", "path": "/v1/state"})), 60)
        check(app.poll() is None and bool(state) and (state.get("pair") or {}).get("state") in (None, "ended"),
              f"restarting during the call ends it at the daemon, and the app runs again ({state and state.get('pair')})")
        check(wait_for(lambda: tooltip() == "Quenlo", 20), f"and the tray shows no call ({tooltip()})")
        bridge.call("quit", limit=30)
        wait_for(lambda: app.poll() is not None, 30)
    finally:
        end_app_and_daemon(app, data)

def folder_update(root, env, sign, manifest, port, spawn, daemon):
    """An app run from a marked folder replaces the folder with a signed tarball and restarts into it."""
    import tarfile, io
    folder = os.path.join(root, "Quenlo")
    os.makedirs(folder)
    shutil.copy(os.path.join(BIN, "quenlo_app"), folder)
    open(os.path.join(folder, ".quenlo-folder"), "w").close()
    started = os.path.join(root, "new-build-started")
    tarball = os.path.join(root, "updates", "quenlo-0.21.0.tar.gz")
    with tarfile.open(tarball, "w:gz") as tar:
        body = f'#!/bin/sh\necho "$@" > "{started}"\n'.encode()
        entry = tarfile.TarInfo("quenlo-0.21.0/quenlo_app")
        entry.size, entry.mode = len(body), 0o755
        tar.addfile(entry, io.BytesIO(body))
    with open(manifest, "w") as f:
        json.dump({"version": "0.21.0", "url": f"http://127.0.0.1:{port}/updates/quenlo-0.21.0.tar.gz"}, f)
    sign("trusted")
    sign("trusted", tarball)
    bridge_path = os.path.join(root, "bridge-folder.sock")
    app = spawn([os.path.join(folder, "quenlo_app")], env=dict(env, QUENLO_TEST_BRIDGE=bridge_path), cwd=folder,
                stderr=open(os.path.join(WORK, "app-folder.log"), "w"))
    bridge = Bridge(bridge_path)
    check(bridge.sock is not None, "the app run from its folder answers")
    if not bridge.sock:
        return
    # Without the marker the folder is a build's: the update is only announced.
    os.remove(os.path.join(folder, ".quenlo-folder"))
    r = bridge.call("update_install")
    check(r and not r["ok"] and r["value"] == "Quenlo 0.21.0 is ready. Install it with your system's package manager." and
          open(os.path.join(folder, "quenlo_app"), "rb").read() == open(os.path.join(BIN, "quenlo_app"), "rb").read(),
          f"an unmarked folder is left alone and the update announced ({r})")
    open(os.path.join(folder, ".quenlo-folder"), "w").close()
    r = bridge.call("update_install")
    check(r and r["ok"] and open(os.path.join(folder, "quenlo_app"), "rb").read().startswith(b"#!/bin/sh") and
          os.path.exists(os.path.join(folder, ".quenlo-folder")) and not [n for n in os.listdir(root) if n.startswith(".Quenlo.update")],
          f"a signed tarball takes the folder's place, marked, with nothing left over ({r} {os.listdir(folder)})")
    bridge.call("restart_app")
    check(wait_for(lambda: os.path.exists(started), 20) and wait_for(lambda: app.poll() is not None, 10) is not None,
          "the restart runs the new build from the folder in the old one's place")


def main():
    root = tempfile.mkdtemp(prefix="quenlo-outside-")
    os.makedirs(WORK, exist_ok=True)
    home = os.path.join(root, "home")
    folder = os.path.join(root, "app")
    os.makedirs(folder)
    shutil.copy(os.path.join(BIN, "quenlo_app"), folder)
    for name in ("wyvel_pair", "wyvel_voice"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(HELPER)
        os.chmod(os.path.join(folder, name), 0o755)
    daemon = StandIn(os.path.join(home, "data", "run", "wyveld.sock"))
    daemon.start()
    procs = []
    def spawn(args, **kw):
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=kw.pop("stderr", subprocess.DEVNULL), start_new_session=True, **kw)
        procs.append(p)
        return p
    xvfb, display = start_xvfb("1280x800", start_new_session=True)
    procs.append(xvfb)
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True).stdout.split()
    address, bus_pid = bus[0], int(bus[1])
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, HOME=home, WYVEL_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), WYVEL_OFFLINE="1", PATH=os.path.join(root, "fakebin") + ":" + os.environ["PATH"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    # The system opener, as the app calls it: it only notes what it was given.
    os.makedirs(os.path.join(root, "fakebin"))
    with open(os.path.join(root, "fakebin", "xdg-open"), "w") as f:
        f.write('#!/bin/sh\necho "$1" >> "%s"\n' % os.path.join(root, "opened"))
    os.chmod(os.path.join(root, "fakebin", "xdg-open"), 0o755)
    spawn(["openbox"], env=env)
    spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32"], env=env)
    spawn(["dunst"], env=env)
    # The update server: a manifest offering 0.21.0, signed by a key other than the one the app trusts.
    updates = os.path.join(root, "updates")
    os.makedirs(updates)
    for name in ("trusted", "other"):
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(root, name + ".pub"), "-s", os.path.join(root, name + ".key")],
                       capture_output=True, check=True)
    manifest = os.path.join(updates, "latest.json")
    build = os.path.join(updates, "Quenlo-0.21.0.AppImage")
    with open(build, "w") as f:
        f.write("#!/bin/sh\necho the new build\n")
    sign = lambda key, what=manifest: subprocess.run(["minisign", "-S", "-s", os.path.join(root, key + ".key"), "-m", what],
                                                     capture_output=True, check=True)
    sign("other", build)
    # The app runs as an AppImage: the one layout it replaces itself in.
    image = os.path.join(root, "Quenlo.AppImage")
    with open(image, "w") as f:
        f.write("the old build")
    server = subprocess.Popen([sys.executable, "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    procs.append(server)
    port = int(server.stdout.readline().split("port ")[1].split()[0])
    import base64
    with open(manifest, "w") as f:
        json.dump({"version": "0.21.0", "notes": "Faster.", "url": f"http://127.0.0.1:{port}/updates/Quenlo-0.21.0.AppImage"}, f)
    sign("other")
    env["QUENLO_UPDATE_URL"] = f"http://127.0.0.1:{port}/updates/latest.json"
    env["QUENLO_UPDATE_KEY"] = base64.b64encode(open(os.path.join(root, "trusted.pub"), "rb").read()).decode()
    bridge_path = os.path.join(root, "bridge.sock")
    app = spawn([os.path.join(folder, "quenlo_app")], env=dict(env, QUENLO_TEST_BRIDGE=bridge_path, APPIMAGE=image), cwd=folder, stderr=open(os.path.join(WORK, "app.log"), "w"))
    app.stderr_path = None
    try:
        bridge = Bridge(bridge_path)
        check(bridge.sock is not None, "the app's test bridge answers")
        r = bridge.call("update_status")
        check(r and r["value"] == {"current": "0.20.0"}, f"update_status right after start holds only the version ({r})")
        wait_for(lambda: daemon.sent("GET /v1/events"), 30)

        # Tray: the state's status, its tooltip and the unread label, read back from the indicator.
        tray = lambda: bridge.call("__tray")["value"]
        check(wait_for(lambda: tray() and tray()["tooltip"] == "Quenlo", 20), f"the tray starts serving ({tray()})")
        # The popover, opened from the tray icon's menu with the keyboard, fits its window to its card.
        icon = wait_for(lambda: next((l for l in subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout.splitlines()
                                      if '"com.quenlo.app"' in l), None), 20)
        if icon:
            x, y = (int(v) for v in icon.split()[-1].lstrip("+").split("+"))
            subprocess.run(["xdotool", "mousemove", str(x + 8), str(y + 8), "click", "1"], env=env)
            time.sleep(1.0)
            subprocess.run(["xdotool", "key", "Down", "Return"], env=env)
            popover = wait_for(lambda: (lambda w: w if w and w["visible"] else None)(bridge.windows().get("tray")), 20)
            # The window is the card and the stage's 8 px around it: no empty band, nothing cut off.
            fitted = lambda: (lambda v: v if v and v["window"] == v["inner"] and abs(v["inner"] - v["card"] - 16) <= 1 and not v["cut"] else None)(
                bridge.call("__eval", {"body": "const c = document.querySelector('.dk-tray'); if (!c) return null; return {inner: innerHeight, "
                                                "card: c.offsetHeight, cut: c.scrollHeight > c.clientHeight, window: %d};"
                                                % bridge.windows()["tray"]["height"]}, window="tray")["value"])
            content = wait_for(fitted, 20)
            check(bool(popover) and bool(content), f"the popover's window takes its card's height, with nothing cut off ({bridge.windows().get('tray')}, {content})")
            subprocess.run(["import", "-display", display, "-window", "root", os.path.join(WORK, "popover.png")], capture_output=True)
            bridge.call("hide_tray")
        else:
            check(False, "the tray icon shows in the tray")
        main_xid = bridge.windows()["main"]["xid"]
        subprocess.run(["xdotool", "windowmove", str(main_xid), "20", "30"], env=env)
        bridge.call("main_reset")
        def main_at():
            out = subprocess.run(["xwininfo", "-id", str(main_xid)], env=env, capture_output=True, text=True).stdout
            return int(out.split("Absolute upper-left X:")[1].split()[0]), int(out.split("Width:")[1].split()[0])
        check(wait_for(lambda: (lambda at: abs(at[0] - (1280 - at[1]) // 2) <= 4 and at[1] == 1180)(main_at()), 10),
              f"main_reset puts the main window back at 1180 wide in the middle ({main_at()})")
        pair_starts = os.path.join(folder, "wyvel_pair.starts")
        daemon.set_state(sites=[{"id": "shop", "share": {"state": "live"}}],
                         pair={"role": "host", "state": "connecting", "helper": False}, notificationsUnread=100)
        check(wait_for(lambda: tray()["tooltip"] == "Quenlo: in a Rova call and sharing"),
              f"a live share and a connecting call: in a call and sharing ({tray()})")
        check(wait_for(lambda: tray()["label"] == "99+"), f"100 unread show as 99+ ({tray()})")
        check(wait_for(lambda: lines(pair_starts)) and lines(pair_starts)[0] == "1 pipe:",
              f"the pair helper starts with WYVEL_PAIR_APP_PIPE=1 and a pipe on its input ({lines(pair_starts)})")
        check(wait_for(lambda: "pair-bar" in bridge.windows()), "the call bar opens with the call")
        r = bridge.call("pair_bar_set_place", {"place": "bottom-right", "layout": "horizontal", "animate": False}, window="pair-bar")
        check(r and r["value"] == {"place": "bottom-right", "layout": "horizontal"}, f"the bar moves to a new place ({r})")
        check(wait_for(lambda: [e for e in bridge.events("pair-bar-place") if e["window"] == "pair-bar"]), "its page hears of it")
        saved = os.path.join(home, "config", "com.quenlo.app", "pair-bar.json")
        check(wait_for(lambda: os.path.exists(saved) and json.load(open(saved)) == r["value"]), "and the place is saved")
        xid = bridge.windows()["pair-bar"]["xid"]
        def geometry():
            out = subprocess.run(["xdotool", "getwindowgeometry", str(xid)], env=env, capture_output=True, text=True).stdout
            return out.split("Position: ")[1].split()[0] + " " + out.split("Geometry: ")[1].split()[0] if "Geometry" in out else ""
        # The bar's page reports its own size as it draws; a later report of it may replace this one.
        own = wait_for(lambda: geometry().split(" ")[-1], 10) or ""
        bridge.call("pair_bar_fit", {"width": 300.2, "height": 51.1}, window="pair-bar")
        check(wait_for(lambda: geometry().endswith("301x52"), 10) or geometry().split(" ")[-1] == own,
              f"the bar takes the size its page reports ({geometry()}, its own {own})")
        # Dragged by its grip toward the bottom-left corner, it snaps there.
        subprocess.run(["xdotool", "mousemove", "640", "40"], env=env)
        bridge.call("pair_bar_drag_start", {"x": 10, "y": 10, "animate": False}, window="pair-bar")
        check(wait_for(lambda: "pair-snap" in bridge.windows(), 10), "the snap targets show while the bar is dragged")
        # A menu's room asked for mid-drag is refused: the bar keeps its size under the pointer.
        # (The page may report its own size meanwhile; a menu's room would add 460 to its height.)
        tall = lambda: int(geometry().split(" ")[-1].split("x")[1] or 0)
        bridge.call("pair_bar_menu", {"open": True}, window="pair-bar")
        bridge.windows()
        check(0 < tall() < 200, f"a menu opened mid-drag doesn't grow the bar ({geometry()})")
        subprocess.run(["xdotool", "mousemove", "60", "760"], env=env)
        told = wait_for(lambda: [e for e in bridge.events("pair-bar-targets") if e["payload"]["nearest"] == "bottom-left"], 10)
        check(bool(told) and len(told[-1]["payload"]["targets"]) == 8, "the snap window is told the nearest place")
        r = bridge.call("pair_bar_drag_end", window="pair-bar")
        check(wait_for(lambda: "pair-snap" not in bridge.windows(), 10) and bridge.call("pair_bar_place")["value"] ==
              {"place": "bottom-left", "layout": "horizontal"}, f"the drop snaps the bar to it ({bridge.call('pair_bar_place')})")
        # Nor is the bar left grown after the drop, a window over the screen taking every click.
        check(wait_for(lambda: 0 < tall() < 200, 10), f"the dropped bar has its own size, with no menu's room ({geometry()})")
        # Chosen from the bar's menu with motion allowed, it glides there in steps; without, it jumps.
        before = geometry().split(" ")[0]
        bridge.call("pair_bar_set_place", {"place": "top-right", "layout": "horizontal", "animate": True}, window="pair-bar")
        seen, end = [], time.time() + 1.5
        while time.time() < end:
            at = geometry().split(" ")[0]
            if at and (not seen or seen[-1] != at):
                seen.append(at)
        check(len([p for p in seen if p != before]) >= 3 and int(seen[-1].split(",")[0]) > 640 and int(seen[-1].split(",")[1]) < 100,
              f"the bar glides to the top right through several positions ({before} then {seen})")
        bridge.call("pair_bar_set_place", {"place": "bottom-left", "layout": "horizontal", "animate": False}, window="pair-bar")
        check(wait_for(lambda: int(geometry().split(",")[0] or 9999) < 100, 5), f"without motion it jumps back ({geometry()})")
        # The helper died each time: three more state changes within the minute give three starts.
        for i in range(3):
            daemon.set_state(notificationsUnread=100 + i + 1)
            time.sleep(0.4)
        time.sleep(1)
        check(len(lines(pair_starts)) == 3, f"four state changes with the helper dead give 3 starts ({len(lines(pair_starts))})")
        # Standing at the left edge the bar is a narrow column; what it says stands beside it, in the
        # room the window keeps on its right.
        gil = {"id": 1, "name": "Gil Marsh", "link": "direct", "muted": False, "camera": False, "speaking": False, "away": False, "asksControl": True}
        daemon.set_state(pair={"role": "host", "state": "live", "call": 7, "you": 0, "name": "Hana Berg", "people": [gil], "waiting": [], "helper": False})
        bridge.call("pair_bar_set_place", {"place": "left", "layout": "vertical", "animate": False}, window="pair-bar")
        shape = "const box = (s) => { const e = document.querySelector(s); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.right, r.top]; };" \
                "return { bar: box('.dk-bar.standing'), note: box('.dk-bar-side-note'), width: innerWidth };"
        drawn = wait_for(lambda: (lambda v: v if v and v["bar"] and v["note"] else None)(bridge.call("__eval", {"body": shape}, window="pair-bar")["value"]), 20)
        check(bool(drawn) and drawn["bar"][1] - drawn["bar"][0] < 120 and drawn["note"][0] >= drawn["bar"][1] + 9 and
              drawn["note"][1] <= drawn["width"] and abs(drawn["note"][2] - drawn["bar"][2]) < 1,
              f"the standing bar keeps its width and its note stands beside it, inside the window ({drawn}, {geometry()})")
        subprocess.run(["import", "-display", display, "-window", "root", os.path.join(WORK, "bar-standing.png")], capture_output=True)
        daemon.set_state(meetings={"recording": {"id": "m1"}}, notificationSettings={"menuBarCount": False})
        check(wait_for(lambda: tray()["tooltip"] == "Quenlo: taking notes"), f"a recording meeting: taking notes ({tray()})")
        check(wait_for(lambda: not tray()["label"]), f"with menuBarCount off no count shows ({tray()})")
        shot = os.path.join(WORK, "tray.png")
        subprocess.run(["import", "-display", display, "-window", "root", "-crop", "200x40+1080+0", shot], capture_output=True)
        daemon.set_state(pair=None, meetings=None)
        check(wait_for(lambda: "pair-bar" not in bridge.windows()), "the call bar closes when the call is gone")

        # Voice: a helper that keeps dying is reported once a minute; the display follows `wanted`.
        voice_starts = os.path.join(folder, "wyvel_voice.starts")
        for i in range(5):
            daemon.set_state(voice={"wanted": True, "helper": True, "connected": False}, n=i)
            time.sleep(0.4)
        time.sleep(1)
        reports = daemon.sent("POST /v1/voice/start-failed")
        check(len(lines(voice_starts)) == 3, f"the voice helper is started 3 times ({lines(voice_starts)})")
        check([json.loads(r) for r in reports] ==
              [{"message": "Dictation keeps stopping. Its log is voice-helper.log in Quenlo's logs folder."}],
              f"one start-failed report with the sentence ({reports})")
        hud = wait_for(lambda: bridge.windows().get("voice-hud"))
        check(bool(hud), "the dictation display exists while dictation is wanted")
        r = bridge.call("voice_hud", {"show": True}, window="voice-hud")
        check(r and r["ok"] and wait_for(lambda: bridge.windows()["voice-hud"]["visible"]), "voice_hud shows the display")
        daemon.set_state(voice={"wanted": False, "helper": False})
        check(wait_for(lambda: "voice-hud" not in bridge.windows()), "the display closes when dictation isn't wanted")

        # Meeting notes: the prompt window while notes are on, one notification per call, its button answers.
        daemon.set_state(meetings={"on": True, "call": {"asking": True, "sinceMs": 1700000000000, "question": "Take notes on this Zoom call?"}})
        check(wait_for(lambda: "meeting-notes" in bridge.windows()), "the meeting-notes window exists while notes are on")
        daemon.set_state(n=99)
        def shown(title):
            subprocess.run(["dunstctl", "close-all"], env=env, capture_output=True)
            history = json.loads(subprocess.run(["dunstctl", "history"], env=env, capture_output=True, text=True).stdout or "{}")
            return sum(1 for group in history.get("data", []) for n in group if n.get("summary", {}).get("data") == title)
        check(wait_for(lambda: shown("Take notes on this Zoom call?") == 1, 10) and shown("Take notes on this Zoom call?") == 1,
              f"the call is asked about once ({shown('Take notes on this Zoom call?')})")
        # The prompt's page, started during the ask, shows its card and takes a click on it.
        card = wait_for(lambda: (lambda w: w if w and w["visible"] and w["height"] != 160 else None)(bridge.windows().get("meeting-notes")), 20)
        check(bool(card), f"the prompt's page shows its card ({bridge.windows().get('meeting-notes')})")
        button = bridge.call("__eval", {"body": "const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Take notes');"
                                                "if (!b) return null; const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];"},
                             window="meeting-notes")["value"]
        if card and button:
            out = subprocess.run(["xwininfo", "-id", str(card["xid"])], env=env, capture_output=True, text=True).stdout
            left, top = int(out.split("Absolute upper-left X:")[1].split()[0]), int(out.split("Absolute upper-left Y:")[1].split()[0])
            subprocess.run(["xdotool", "mousemove", str(int(left + button[0])), str(int(top + button[1])), "click", "1"], env=env)
        clicked = wait_for(lambda: daemon.sent("POST /v1/meetings/notes"), 10)
        check(bool(clicked) and json.loads(clicked[0]).get("action") == "takeNotes", f"a click on its Take notes answers the daemon ({clicked})")
        r = bridge.call("meeting_window", {"show": True, "width": 320, "height": 140}, window="meeting-notes")
        check(r and r["ok"] and wait_for(lambda: bridge.windows()["meeting-notes"]["visible"]), "meeting_window shows the card")
        # The notification's button, as the notification server presses it.
        subprocess.run(["gdbus", "call", "--session", "--dest", "com.quenlo.app", "--object-path", "/com/quenlo/app",
                        "--method", "org.gtk.Actions.Activate", "meeting-take", "[<uint64 1700000000000>]", "{}"],
                       env=env, capture_output=True, timeout=10)
        answered = wait_for(lambda: daemon.sent("POST /v1/meetings/notes")[1:], 10)
        check(answered and json.loads(answered[0]) == {"action": "takeNotes", "forCall": 1700000000000},
              f"Take notes answers the daemon for that call ({answered})")
        daemon.set_state(meetings={"on": False})
        check(wait_for(lambda: "meeting-notes" not in bridge.windows()), "the window closes when notes are off")

        # One-shot questions.
        r = bridge.call("pair_devices")
        check(r and r["ok"] and r["value"]["microphones"][0]["name"] == "Desk mic", f"pair_devices answers the helper's JSON ({r})")
        r = bridge.call("pair_permissions", {"request": "screen"})
        check(r and not r["ok"] and r["value"] == "unknown permission screen", f"an unknown permission runs nothing ({r})")
        r = bridge.call("voice_keyboard")
        check(r and not r["ok"] and "unexpected end of input" in r["value"], f"a helper that prints nothing fails ({r})")

        # The desktop's choosers, driven as a user would: a path typed into the location field.
        import base64 as b64
        picture = os.path.join(root, "me.png")
        with open(picture, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"\x00" * 24)
        def choose(title, typed, cmd, args):
            i = bridge.next
            bridge.sock.sendall((json.dumps({"id": i, "window": "main", "cmd": cmd, "args": args}) + "\n").encode())
            bridge.next += 1
            found = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", title], env=env, capture_output=True, text=True).stdout.split(), 20)
            if found:
                subprocess.run(["xdotool", "windowactivate", "--sync", found[-1]], env=env, capture_output=True)
                # A busy machine draws the dialog late; keys sent before it takes focus are lost.
                time.sleep(1.5)
                # Keys go to the focused dialog: GTK ignores keys sent to a window directly.
                if typed is None:
                    subprocess.run(["xdotool", "key", "Escape"], env=env)
                else:
                    subprocess.run(["xdotool", "key", "ctrl+a" if cmd == "pick_save_path" else "ctrl+l"], env=env)
                    time.sleep(1.0)
                    subprocess.run(["xdotool", "type", "--delay", "20", typed], env=env)
                    time.sleep(1.0)
                    subprocess.run(["xdotool", "key", "Return"], env=env)
            return wait_for(lambda: next((l for l in list(bridge.lines) if l.get("reply") == i), None), 20)
        r = choose("Choose a picture for your avatar", picture, "pick_image", {"title": "Choose a picture for your avatar"})
        check(r and r["ok"] and r["value"] == b64.b64encode(open(picture, "rb").read()).decode(),
              f"a picture chosen in the dialog comes back as its bytes ({r})")
        r = choose("Choose a picture for your avatar", None, "pick_image", {"title": "Choose a picture for your avatar"})
        check(r and r["ok"] and r["value"] is None, f"a cancelled dialog answers null ({r})")
        saved_as = os.path.join(root, "notes.md")
        r = choose("Export as Markdown", saved_as, "pick_save_path", {"title": "Export as Markdown", "name": "Plan.md", "kind": "markdown"})
        check(r and r["ok"] and r["value"] == saved_as, f"the save chooser answers the typed path ({r})")
        r = bridge.call("pick_save_path", {"title": "Export", "name": "x.csv", "kind": "csv"})
        check(r and not r["ok"], f"only Markdown is saved from the interface ({r})")
        dump = os.path.join(root, "shop.sql")
        with open(dump, "w") as f:
            f.write("select 1;\n")
        r = choose("Choose the dump file", dump, "pick_file", {"title": "Choose the dump file", "extensions": ["sql", "gz"]})
        check(r and r["ok"] and r["value"] == dump, f"the file chooser answers the chosen dump ({r})")
        r = bridge.call("pick_file", {"title": "Choose", "extensions": ["../sql"]})
        check(r and not r["ok"] and "extensions" in r["value"], f"an ending that isn't one is refused ({r})")

        # The desktop's settings pages, and starting at login.
        r = bridge.call("open_privacy_pane", {"pane": "microphone"})
        check(r and r["value"] == "Quenlo can't open your desktop's microphone settings. Open them from your desktop's settings app, then come back here.",
              f"without the desktop's settings app the pane says what to do ({r})")
        panes = os.path.join(root, "panes")
        with open(os.path.join(root, "fakebin", "gnome-control-center"), "w") as f:
            f.write('#!/bin/sh\necho "$@" >> "%s"\n' % panes)
        os.chmod(os.path.join(root, "fakebin", "gnome-control-center"), 0o755)
        r = bridge.call("open_privacy_pane", {"pane": "microphone"})
        check(r and r["ok"] and wait_for(lambda: lines(panes) == ["microphone"], 10), f"the microphone pane opens in the settings app ({r} {lines(panes)})")
        r = bridge.call("open_privacy_pane", {"pane": "encryption"})
        time.sleep(0.5)
        check(r and r["ok"] and r["value"] is None and lines(panes) == ["microphone"], f"a pane with no page here does nothing ({r})")
        # Showing a file: the file manager is asked to select it; without one its folder opens.
        notes = os.path.join(root, "my notes.txt")
        open(notes, "w").close()
        opened = os.path.join(root, "opened")
        before = len(lines(opened))
        r = bridge.call("open_file", {"path": notes, "target": "reveal"})
        check(r and r["ok"] and lines(opened)[before:] == [root], f"with no file manager on the bus the file's folder opens ({r} {lines(opened)[before:]})")
        shown = os.path.join(root, "shown")
        manager = subprocess.Popen(["/usr/bin/python3", "-c", FILE_MANAGER, shown], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if manager.stdout.readline().strip() == "ready":
            r = bridge.call("open_file", {"path": notes, "target": "reveal"})
            check(r and r["ok"] and wait_for(lambda: lines(shown), 10) == ["file://" + root + "/my%20notes.txt"] and len(lines(opened)) == before + 1,
                  f"with one, it is asked to show the file selected ({r} {lines(shown)})")
        else:
            print("skipped: no python3-gi for the file manager stand-in")
        manager.kill()
        manager.wait()
        entry = os.path.join(home, "config", "autostart", "quenlo.desktop")
        r = bridge.call("autostart_set", {"on": True})
        written = open(entry).read() if os.path.exists(entry) else ""
        check(r and r["ok"] and f'Exec="{image}"' in written.splitlines() and bridge.call("autostart_get")["value"] is True,
              f"starting at login writes a desktop entry that starts the app ({r} {written!r})")
        r = bridge.call("autostart_set", {"on": False})
        check(r and r["ok"] and not os.path.exists(entry) and bridge.call("autostart_get")["value"] is False, f"and switching it off removes it ({r})")

        # Previews through the preview scheme, as a frame would load them.
        r = bridge.call("preview_put", {"html": "<p>x</p>", "kind": "response"})
        key = r and r["value"]
        check(isinstance(key, str) and len(key) == 16 and all(c in "0123456789abcdef" for c in key), f"preview_put answers a key ({key})")
        page = bridge.call("__load", {"uri": f"dkpreview:///{key}"})["value"]
        check(page["status"] == 200 and page["body"] == "<p>x</p>", f"the preview is served as it was put ({page})")
        check(page["page"] is None, f"the preview's page lets no script run, not even the app's ({page})")
        r = bridge.call("preview_put", {"html": "<p>m</p>", "kind": "mail"})
        page = bridge.call("__load", {"uri": f"dkpreview:///{r['value']}"})["value"]
        check(page["body"] == '<base target="_blank"><p>m</p>', f"a mail's links open outside ({page})")
        for _ in range(16):
            bridge.call("preview_put", {"html": "<p>y</p>", "kind": "mail"})
        page = bridge.call("__load", {"uri": f"dkpreview:///{key}"})["value"]
        check(page["status"] == 404 and page["body"].strip("\x00") == "", f"after 16 more the first is gone ({page})")

        # Assistant links and the database terminal's checks.
        r = bridge.call("open_assistant_link", {"id": "claude-code"})
        check(r and r["value"] == "Claude Code is added with its own command, not a link.", f"claude-code has no link ({r})")
        r = bridge.call("open_assistant_link", {"id": "vscode"})
        check(r and r["ok"] and wait_for(lambda: lines(os.path.join(root, "opened"))) and
              lines(os.path.join(root, "opened"))[-1].startswith("vscode:mcp/install?%7B%22name%22%3A%22wyvel%22"),
              f"the VS Code link goes to the system's opener ({r} {lines(os.path.join(root, 'opened'))})")
        # The windows' pages ask the daemon too: only the services' client route counts here.
        def client_asks():
            return [q for q, _ in daemon.requests if "/v1/services/" in q]
        before = len(client_asks())
        r = bridge.call("open_database_terminal", {"service": "mysql", "database": "a/b"})
        check(r and r["value"] == "a/b isn't a database name" and len(client_asks()) == before, f"a/b is refused unasked ({r})")
        bridge.call("open_database_terminal", {"service": "mysql", "database": "my db"})
        check(wait_for(lambda: any(q == "GET /v1/services/mysql/client?database=my%20db" for q, _ in daemon.requests)),
              "the client is asked for with the name encoded")

        # Updates: a manifest whose signature doesn't match is refused and the user is told.
        refused = "Quenlo refused an update whose signature doesn't match Quenlo's key."
        r = bridge.call("update_check")
        check(r and not r["ok"] and r["value"].startswith(refused), f"a badly signed manifest is refused ({r})")
        def told():
            # dunst keeps a notification in its history once it is closed.
            subprocess.run(["dunstctl", "close-all"], env=env, capture_output=True)
            return refused in subprocess.run(["dunstctl", "history"], env=env, capture_output=True, text=True).stdout
        check(wait_for(told, 10), "the refusal shows as a notification")
        sign("trusted")
        r = bridge.call("update_check")
        check(r and r["ok"] and r["value"].get("available") == "0.21.0" and r["value"].get("notes") == "Faster.",
              f"a signed manifest offers its version ({r})")
        check(wait_for(lambda: bridge.events("app-update")), "the outcome reaches the windows as app-update")
        r = bridge.call("update_status")
        check(r and r["value"].get("available") == "0.21.0" and "lastCheckedMs" in r["value"], f"and is kept ({r})")
        r = bridge.call("update_install")
        check(r and not r["ok"] and r["value"].startswith(refused) and open(image).read() == "the old build",
              f"a build signed by another key isn't installed ({r})")
        sign("trusted", build)
        r = bridge.call("update_install")
        check(r and r["ok"] and open(image).read() == open(build).read() and os.access(image, os.X_OK),
              f"a build with a good signature replaces the AppImage ({r})")

        # Quenlo's commands first on the PATH of new terminals.
        os.makedirs(os.path.join(home, "data", "bin"), exist_ok=True)
        php = os.path.join(home, "data", "bin", "php")
        with open(php, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(php, 0o755)
        r = bridge.call("set_terminal_path", {"enabled": True})
        check(r and r["ok"], f"set_terminal_path on ({r})")
        r = bridge.call("terminal_status")
        check(r and r["ok"] and r["value"]["enabled"] and r["value"]["php"] == php and r["value"]["phpIsWyvel"],
              f"a new login shell runs Quenlo's php ({r})")
        bridge.call("set_terminal_path", {"enabled": False})
        r = bridge.call("terminal_status")
        check(r and r["ok"] and not r["value"]["enabled"] and r["value"]["php"] != php, f"and no longer once it is off ({r})")

        # A second launch with an invite link hands it over and ends.
        code = "0123456789abcdef0123456789abcdef"
        invite = f"https://calm-river.trycloudflare.com/#{code}"
        link = "wyvel://pair/join?invite=" + invite.replace(":", "%3A").replace("/", "%2F").replace("#", "%23")
        bridge.call("__eval", {"body": "document.title = 'before'"})
        second = subprocess.run([os.path.join(folder, "quenlo_app"), link], env=env, cwd=folder, timeout=30, capture_output=True)
        check(second.returncode == 0, f"the second launch ends ({second.returncode})")
        # Opened as the system's link and read from the arguments too: told twice, kept once.
        # (The launch ends only after the running app has handled it, and the bridge's lines come in
        # order: every event it caused is read before the reply to a later call.)
        bridge.windows()
        got = [e for e in bridge.events("pair-invite") if e["window"] == "main"]
        check(got and len(got) == 2 and all(e["payload"] == {"invite": invite} for e in got), f"pair-invite reaches the main window twice ({got})")
        r = bridge.call("__eval", {"body": "return window.location.hash"})
        check(r and r["value"] == "#/pair", f"the main window shows the pair screen ({r})")
        r = bridge.call("pair_take_invite")
        check(r and r["value"] == invite and bridge.call("pair_take_invite")["value"] is None, "the invite is taken once")
        # The scheme in capitals: only the system's reading of the link (in lower case) takes it.
        to_main = lambda: [e for e in bridge.events("pair-invite") if e["window"] == "main"]
        told = len(to_main())
        shouted = subprocess.run([os.path.join(folder, "quenlo_app"), "WYVEL" + link[len("wyvel"):]], env=env, cwd=folder, timeout=30, capture_output=True)
        # (The pair screen may take the pending invite itself; what it was told is what counts here.)
        bridge.windows()
        again = to_main()[told:]
        check(shouted.returncode == 0 and len(again) == 1 and again[0]["payload"] == {"invite": invite},
              f"a link with the scheme in capitals is taken once ({again})")
        subprocess.run(["import", "-display", display, "-window", "root", os.path.join(WORK, "screen.png")], capture_output=True)
        daemon.set_state(pair={"role": "guest", "state": "in", "helper": True})
        wait_for(lambda: "pair-bar" in bridge.windows())
        # Quit asked twice at once.
        bridge.sock.sendall(b"".join(json.dumps({"id": 90000 + i, "window": "main", "cmd": "quit"}).encode() + b"\n" for i in range(2)))
        check(wait_for(lambda: app.poll() is not None, 30), "quit ends the app")
        check(len(daemon.sent("POST /v1/pair/end")) == 1, f"quitting during a call ends it once ({daemon.sent('POST /v1/pair/end')})")
        real_daemon_call(root, folder, env)
        folder_update(root, env, sign, manifest, port, spawn, daemon)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(10)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    pass
        os.kill(bus_pid, signal.SIGTERM)
        shutil.rmtree(root, ignore_errors=True)
    print("screenshots in", WORK)
    sys.exit(1 if failures else 0)

main()
