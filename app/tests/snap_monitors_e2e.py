#!/usr/bin/env python3
"""The call bar dragged from one monitor to another, in the real app beside the real wyveld: an X
server with two monitors side by side (Xorg's dummy driver; Xvfb shows only one), the snap overlay
following the pointer onto the second one's work area, and the drop landing there.

Usage: snap_monitors_e2e.py <bin folder> <work folder>. Skips (exit 77) when a tool is missing.
"""
import os, shutil, signal, subprocess, sys, tempfile

BIN, WORK = sys.argv[1], sys.argv[2]
from app_harness import call_tunnel_files, check, end_app_and_daemon, failures, require_tools, start_display, start_real_call, wait_for

require_tools("Xorg", "xrandr", "openbox", "dbus-daemon", "xdotool", "xwininfo", "import")
DUMMY = "/usr/lib/xorg/modules/drivers/dummy_drv.so"
if not os.path.exists(DUMMY):
    print("skipped: Xorg's dummy driver (xserver-xorg-video-dummy) is not installed")
    sys.exit(77)

CONFIG = """Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 800
  EndSubSection
EndSection
"""
# The kept helpers only need to stay up: the bar and its overlay are the app's own.
HELPER = "#!/bin/sh\ncase \"$1\" in devices) echo '{\"microphones\":[],\"cameras\":[]}' ;; *) exec sleep 600 ;; esac\n"

def start_two_monitors(root):
    """Xorg with the dummy driver on a display number it claims, its first two outputs 1280x800 side by side."""
    conf = os.path.join(root, "xorg.conf")
    with open(conf, "w") as f:
        f.write(CONFIG)
    server, display = start_display(["Xorg", "-noreset", "-nolisten", "tcp", "-config", conf, "-logfile", os.path.join(root, "xorg.log")],
                                    start_new_session=True)
    if not server:
        print("skipped: Xorg with the dummy driver didn't start")
        sys.exit(77)
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xrandr", "--addmode", "DUMMY1", "1280x800"], env=env, capture_output=True)
    subprocess.run(["xrandr", "--output", "DUMMY0", "--mode", "1280x800", "--pos", "0x0",
                    "--output", "DUMMY1", "--mode", "1280x800", "--pos", "1280x0"], env=env, capture_output=True)
    monitors = subprocess.run(["xrandr", "--listmonitors"], env=env, capture_output=True, text=True).stdout
    check("Monitors: 2" in monitors, f"the X server shows two monitors ({monitors.strip()})")
    return server, display

def position(env, xid):
    out = subprocess.run(["xwininfo", "-id", str(xid)], env=env, capture_output=True, text=True).stdout
    if "Absolute upper-left X:" not in out:
        return None
    return (int(out.split("Absolute upper-left X:")[1].split()[0]), int(out.split("Absolute upper-left Y:")[1].split()[0]),
            int(out.split("Width:")[1].split()[0]), int(out.split("Height:")[1].split()[0]))

def main():
    root = tempfile.mkdtemp(prefix="quenlo-monitors-")
    os.makedirs(WORK, exist_ok=True)
    folder = os.path.join(root, "app")
    os.makedirs(folder)
    for name in ("quenlo_app", "wyveld", "wyvel"):
        shutil.copy(os.path.join(BIN, name), folder)
    for name in ("wyvel_pair", "wyvel_voice"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(HELPER)
        os.chmod(os.path.join(folder, name), 0o755)
    procs = []
    server, display = start_two_monitors(root)
    procs.append(server)
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True).stdout.split()
    address, bus_pid = bus[0], int(bus[1])
    home = os.path.join(root, "home")
    data = os.path.join(home, "data")
    publishers = call_tunnel_files(root, data)
    bridge_path = os.path.join(root, "bridge.sock")
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, HOME=home, WYVEL_HOME=data,
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), WYVEL_OFFLINE="1", WYVEL_PUBLISHERS=publishers,
               QUENLO_TEST_BRIDGE=bridge_path, WYVEL_HTTP_PORT="0", WYVEL_HTTPS_PORT="0", WYVEL_DNS_PORT="0",
               # The dummy driver has no GL of its own: the pages draw in software, as under Xvfb.
               LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    procs.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
    app = subprocess.Popen([os.path.join(folder, "quenlo_app")], env=env, cwd=folder, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(WORK, "app.log"), "w"), start_new_session=True)
    try:
        bridge = start_real_call(bridge_path)
        if not wait_for(lambda: "pair-bar" in bridge.windows(), 30):
            check(False, "the call opens the call bar")
            return
        # The drag starts with the pointer in the middle of the first monitor.
        subprocess.run(["xdotool", "mousemove", "640", "400"], env=env)
        bridge.call("pair_bar_drag_start", {"x": 10, "y": 10, "animate": False}, window="pair-bar")
        snap = wait_for(lambda: bridge.windows().get("pair-snap"), 10)
        check(bool(snap), "the snap targets show while the bar is dragged")
        if not snap:
            return
        first = wait_for(lambda: (lambda at: at if at and at[0] == 0 and at[2] == 1280 else None)(position(env, snap["xid"])), 10)
        check(bool(first), f"the overlay covers the first monitor ({position(env, snap['xid'])})")
        told = lambda: [e["payload"] for e in bridge.events("pair-bar-targets")]
        check(bool(wait_for(lambda: told() and told()[-1]["nearest"] == "top", 10)), f"its targets are the first monitor's, top nearest ({told()[-1:]})")
        before = len(told())
        # The same spot on the second monitor: the nearest place keeps its name, the overlay moves.
        subprocess.run(["xdotool", "mousemove", "1920", "400"], env=env)
        moved = wait_for(lambda: (lambda at: at if at and at[0] == 1280 and at[2] == 1280 else None)(position(env, snap["xid"])), 10)
        check(bool(moved), f"the overlay follows the pointer onto the second monitor ({position(env, snap['xid'])})")
        check(bool(wait_for(lambda: len(told()) > before, 10)) and told()[-1]["nearest"] == "top" and len(told()[-1]["targets"]) == 8,
              f"and its targets are sent again though the nearest place is still top ({told()[before:]})")
        # Both windows draw their page before the picture is taken.
        wait_for(lambda: all((bridge.call("__eval", {"body": "return document.readyState === 'complete' && !!document.body.firstElementChild;"}, window=w) or {}).get("value")
                             for w in ("pair-bar", "pair-snap")), 10)
        subprocess.run(["import", "-display", display, "-window", "root", os.path.join(WORK, "second-monitor-drag.png")], capture_output=True)
        # Dropped there, the bar stands at the top of the second monitor.
        subprocess.run(["xdotool", "mousemove", "1930", "40"], env=env)
        bridge.call("pair_bar_drag_end", window="pair-bar")
        check(bool(wait_for(lambda: "pair-snap" not in bridge.windows(), 10)), "the overlay closes at the drop")
        bar = bridge.windows()["pair-bar"]
        landed = wait_for(lambda: (lambda at: at if at and at[0] >= 1280 and at[1] < 100 else None)(position(env, bar["xid"])), 10)
        check(bool(landed) and bridge.call("pair_bar_place")["value"]["place"] == "top",
              f"the bar lands at the top of the second monitor ({position(env, bar['xid'])}, {bridge.call('pair_bar_place')['value']})")
        subprocess.run(["import", "-display", display, "-window", "root", os.path.join(WORK, "second-monitor-drop.png")], capture_output=True)
        bridge.call("quit", limit=30)
        wait_for(lambda: app.poll() is not None, 30)
    finally:
        end_app_and_daemon(app, data)
        for p in procs:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        os.kill(bus_pid, signal.SIGTERM)
        shutil.rmtree(root, ignore_errors=True)

main()
sys.exit(1 if failures else 0)
