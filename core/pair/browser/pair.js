"use strict";

// The sentences the page shows, from what the call knows; no page state lives here.
const PairWords = (() => {
  const firstName = (name) => ((name || "").trim().split(/\s+/)[0] || "");
  const hostName = (name) => name || "the host";
  const hostFirst = (name) => firstName(name) || "the host";
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  const names = (list) => {
    if (list.length <= 1) return list[0] || "";
    if (list.length === 2) return list[0] + " and " + list[1];
    return list.slice(0, -1).join(", ") + " and " + list[list.length - 1];
  };
  const callTitle = (host, sharerName, screenShown) =>
    screenShown ? (sharerName || hostName(host)) + "'s screen" : "Pairing with " + hostName(host);
  const status = (p) => {
    const parts = [];
    if (p.you) parts.push("you, in this browser");
    if (p.host) parts.push("host");
    if (p.sharing) parts.push("sharing their screen");
    if (p.speaking) parts.push("speaking");
    if (p.noMic) parts.push("no microphone");
    else if (p.muted) parts.push("muted");
    if (p.cameraOff) parts.push("camera off");
    return parts.length ? capital(parts.join(", ")) : "Listening";
  };
  const clock = (ms) => {
    const total = Math.max(0, Math.floor(ms / 1000));
    const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
    const two = (n) => String(n).padStart(2, "0");
    return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
  };
  const initials = (name) => {
    const words = (name || "").trim().split(/\s+/).filter(Boolean);
    if (!words.length) return "?";
    const first = [...words[0]][0], last = words.length > 1 ? [...words[words.length - 1]][0] : "";
    return (first + last).toUpperCase();
  };
  const sharedLine = (host, site, terminal) => {
    const things = [];
    if (site) things.push(site + ".test");
    if (terminal) things.push("a terminal");
    if (!things.length) return "";
    return hostFirst(host) + " shared " + things.join(" and ") + " with the call.";
  };
  // The worst of everyone's link words, as the header says it.
  const summary = (reconnecting, people) => {
    if (reconnecting) return "Reconnecting…";
    const first = (word) => people.filter((p) => p.link === word).map((p) => firstName(p.name) || "Guest");
    const cert = first("cert");
    if (cert.length) return cert[0] + "'s connection didn't check out";
    const failed = first("fail");
    if (failed.length) return "Encrypted, can't connect to " + names(failed);
    const connecting = first("connecting");
    if (connecting.length) return "Encrypted, connecting to " + names(connecting) + "…";
    const relayed = first("relayed");
    if (relayed.length) return "Encrypted, relayed to " + names(relayed);
    return "Direct to everyone, encrypted";
  };
  const ending = (kind, host) => {
    switch (kind) {
      case "left": return { heading: "You left the call", text: hostFirst(host) + " lets you back in when you ask to join again.", again: true };
      case "turnedAway": return { heading: hostFirst(host) + " didn't let you in", text: "Ask them whether they meant to invite you, or for a new invite.", again: false };
      case "full": return { heading: "This call is full", text: "Four people are already in it. Ask to join again when someone leaves.", again: true };
      case "inviteEnded": return { heading: "This invite no longer works", text: "The call ended, or " + hostFirst(host) + " replaced the link. Ask them for a new one.", again: false };
      case "disconnected": return { heading: "Disconnected", text: "The connection to " + hostFirst(host) + "'s computer dropped and didn't come back within 90 seconds. Ask to join again.", again: true };
      case "noInvite": return { heading: "This link is missing its invite", text: "Ask the host for the link again and copy all of it, including the part after #.", again: false };
      default: return { heading: hostName(host) + " ended the call", text: "Their screen and voice stopped. To pair again, ask them for a new invite.", again: false };
    }
  };
  const askText = (name, what) => (name || "Someone") + (what === "mic" ? " asks you to unmute." : " asks you to turn on your camera.");
  const askButton = (what) => (what === "mic" ? "Unmute" : "Turn on camera");
  // Five bars: none at -60 dB, all at -12 dB.
  const meterBars = (level) => {
    if (!(level > 0)) return 0;
    const db = 20 * Math.log10(level);
    return Math.min(5, Math.max(0, Math.round(((db + 60) / 48) * 5)));
  };
  const linkTrouble = (word) => {
    if (word === "fail") return "A network between you blocks direct calls. The host can relay calls through their tunnel provider's account.";
    if (word === "cert") return "This connection's certificate isn't the one promised: someone may be in the middle. Leave, and ask for a new invite.";
    return "";
  };
  const notes = {
    noMic: "Your browser didn't allow the microphone: you can listen, and others can't hear you.",
    cameraRefused: "Your browser didn't allow the camera. Allow it for this site in your browser's settings, then turn your camera on again.",
    cameraFailed: "Your camera didn't start. Check no other app is using it, then turn it on again.",
  };
  return { firstName, hostName, hostFirst, names, callTitle, status, clock, initials, sharedLine, summary, ending, askText, askButton, meterBars, linkTrouble, notes };
})();

// The call: the socket to the host's daemon, one media connection per person, and the views.
(() => {
  const SCREEN_STREAM = "pair";
  const CAMERA = "camera";
  const HEARTBEAT_MS = 30000;
  const REJOIN_MS = 90000;
  const RECONNECT_MS = 2000;
  const ASK_MS = 60000;
  const HINT_EVERY_MS = 120000, HINT_SHOWN_MS = 10000, HINT_AFTER_MS = 500;
  const WIDTHS = [320, 480, 640, 960];
  const BITRATES = { 320: 300000, 480: 600000, 640: 900000, 960: 1500000 };
  const CAMERA_HOLD_MS = 300;
  const SPEAKING_LEVEL = 0.02, SPEAKING_HOLD_MS = 600;
  const AVATAR_LIMIT = 400000;

  const $ = (id) => document.getElementById(id);
  const body = document.body;
  let hostName = body.dataset.host || "";
  const token = location.hash.slice(1).toLowerCase();
  const deepLink = "wyvel://pair/join?invite=" + encodeURIComponent(location.href);
  for (const link of document.querySelectorAll(".open-app")) link.href = deepLink;

  let s = null;  // the state of one attempt to join
  let joinName = "";
  let micDevice = "", cameraDevice = "";

  const fresh = () => ({
    socket: null, you: null, ice: [], rejoin: null, giveUpAt: 0, reconnecting: false, ended: false,
    people: new Map(), prepared: new Map(), asked: new Set(), commitments: new Map(),
    sharer: 0, screen: true, site: null, terminal: null, started: 0, admittedOnce: false,
    mic: null, camera: null, cameraOn: false, muted: false, canCamera: false, codecs: [],
    timers: [], heartbeat: null, levels: new Map(), speaking: new Map(), ownLevel: null,
    speakingSince: 0, lastHint: -Infinity, ask: null,
  });

  const show = (view) => {
    for (const id of ["invite", "waiting", "call", "ended"]) $(id).hidden = id !== view;
    titleFor(view);
  };
  const titleFor = (view) => {
    let heading = $("invite-title").textContent;
    if (view === "waiting") heading = "Waiting for " + PairWords.hostName(hostName);
    if (view === "call") heading = s && s.reconnecting ? "Reconnecting…" : callTitle();
    if (view === "ended") heading = $("ended-heading").textContent;
    document.title = heading + " | Quenlo";
  };
  const callTitle = () => {
    const sharer = s.people.get(s.sharer);
    return PairWords.callTitle(hostName, s.sharer === s.you ? joinName : sharer && sharer.name, screenShown());
  };
  const screenShown = () => s.screen && s.sharer !== null;

  const send = (message) => {
    if (s && s.socket && s.socket.readyState === WebSocket.OPEN) s.socket.send(JSON.stringify(message));
  };

  // Joining.
  $("join-form").addEventListener("submit", (event) => {
    event.preventDefault();
    joinName = $("name").value.trim().slice(0, 60) || "Guest";
    join();
  });

  async function join() {
    s = fresh();
    $("waiting-name").textContent = joinName;
    await openMicrophone();
    s.canCamera = cameraCodecs().length > 0;
    $("camera-control").hidden = !s.canCamera;
    show("waiting");
    s.timers.push(setInterval(levelTick, 100));
    connect();
  }

  async function openMicrophone() {
    try {
      const audio = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
      if (micDevice) audio.deviceId = { exact: micDevice };
      s.mic = await navigator.mediaDevices.getUserMedia({ audio });
      s.ownLevel = meter(s.mic);
      $("no-mic-note").hidden = true;
      $("mic-pick").hidden = false;
      await listDevices();
    } catch {
      s.mic = null;
      $("mic-pick").hidden = true;
      $("no-mic-note").textContent = PairWords.notes.noMic;
      $("no-mic-note").hidden = false;
    }
  }

  async function listDevices() {
    const devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
    const mics = devices.filter((d) => d.kind === "audioinput");
    $("mic-choice").replaceChildren(...mics.map((d) => new Option(d.label || "Microphone", d.deviceId, false, d.deviceId === micDevice)));
    const menu = (id, list, pick) => $(id).replaceChildren(...list.map((d) => {
      const item = document.createElement("button");
      item.textContent = d.label || (d.kind === "audioinput" ? "Microphone" : "Camera");
      item.addEventListener("click", () => { $(id).hidden = true; pick(d.deviceId); });
      return item;
    }));
    menu("mic-menu", mics, switchMicrophone);
    menu("camera-menu", devices.filter((d) => d.kind === "videoinput"), switchCamera);
  }
  $("mic-choice").addEventListener("change", () => switchMicrophone($("mic-choice").value));
  $("mic-menu-button").addEventListener("click", () => { $("mic-menu").hidden = !$("mic-menu").hidden; });
  $("camera-menu-button").addEventListener("click", () => { $("camera-menu").hidden = !$("camera-menu").hidden; });

  function connect() {
    const socket = new WebSocket("wss://" + location.host + "/");
    s.socket = socket;
    const mine = s;
    socket.onopen = () => {
      const hello = { t: "hello", token, name: joinName, browser: true };
      if (mine.rejoin) hello.rejoin = mine.rejoin;
      socket.send(JSON.stringify(hello));
      clearInterval(mine.heartbeat);
      mine.heartbeat = setInterval(() => send({ t: "ping" }), HEARTBEAT_MS);
    };
    socket.onmessage = (event) => {
      if (mine !== s) return;
      let message;
      try { message = JSON.parse(event.data); } catch { return; }
      if (!message || typeof message !== "object" || Array.isArray(message)) return;
      try { handle(message); } catch (error) { console.error(error); }
    };
    socket.onclose = () => {
      clearInterval(mine.heartbeat);
      if (mine !== s || s.ended) return;
      if (!s.rejoin) return end("disconnected");
      const now = Date.now();
      if (!s.giveUpAt) s.giveUpAt = now + REJOIN_MS;
      if (now >= s.giveUpAt) return end("disconnected");
      s.reconnecting = true;
      drawCall();
      setTimeout(() => { if (mine === s && !s.ended) connect(); }, RECONNECT_MS);
    };
  }

  function handle(m) {
    switch (m.t) {
      case "waiting": if (!s.admittedOnce) show("waiting"); break;
      case "admitted": admitted(m); break;
      case "joined": {
        const p = person(m.peer);
        p.name = String(m.name || "");
        p.avatar = avatarOf(m.avatar);
        p.link = "connecting";
        askToCommit(m.peer);
        drawCall();
        break;
      }
      case "recall": close(m.from); person(m.from).link = "connecting"; askToCommit(m.from); drawCall(); break;
      case "left": close(m.peer); s.people.delete(m.peer); drawCall(); break;
      case "commit": onCommit(m); break;
      case "offer": onOffer(m); break;
      case "answer": onAnswer(m); break;
      case "ice": onIce(m); break;
      case "sharer": s.sharer = m.peer === undefined || m.peer === null ? 0 : m.peer; s.screen = m.screen !== false; if (m.peer == null && m.screen === false) s.sharer = null; drawCall(); break;
      case "muted": person(m.from).muted = !!m.muted; drawCall(); break;
      case "camera": person(m.from).cameraOn = !!m.on; drawCall(); break;
      case "ask": if (m.to === s.you) onAsk(m); break;
      case "siteShared": s.site = typeof m.site === "string" ? m.site : null; drawCall(); break;
      case "termShared": s.terminal = m.term || null; drawCall(); break;
      case "ping": send({ t: "pong" }); break;
      case "turnedAway": case "full": case "inviteEnded": end(m.t); break;
      case "bye": end("ended"); break;
    }
  }

  function admitted(m) {
    s.you = m.you;
    s.ice = Array.isArray(m.ice_servers) ? m.ice_servers : [];
    if (m.rejoin) s.rejoin = m.rejoin;
    s.giveUpAt = 0;
    s.reconnecting = false;
    const listed = new Map((m.peers || []).map(([id, name]) => [id, String(name)]));
    for (const id of [...s.people.keys()]) if (!listed.has(id)) { close(id); s.people.delete(id); }
    for (const [id, name] of listed) {
      if (id === s.you) continue;
      person(id).name = name;
      if (id === 0) { hostName = name; body.dataset.host = name; }
    }
    const avatars = new Map((m.avatars || []).map(([id, picture]) => [id, avatarOf(picture)]));
    for (const [id, p] of s.people) { p.avatar = avatars.get(id) || null; p.muted = false; p.cameraOn = false; }
    s.site = null; s.terminal = null; s.sharer = 0;
    s.screen = m.screen !== false;
    if (!s.admittedOnce) { s.started = Date.now(); s.admittedOnce = true;
      s.timers.push(setInterval(drawClock, 1000), setInterval(checkLinks, 3000), setInterval(askWidths, 150)); }
    if (!s.mic || s.muted) send({ t: "muted", from: s.you, muted: true });
    if (s.cameraOn) send({ t: "camera", from: s.you, on: true });
    show("call");
    drawCall();
  }

  const person = (id) => {
    if (!s.people.has(id)) s.people.set(id, { name: "", avatar: null, muted: false, cameraOn: false, link: "connecting", conn: null });
    return s.people.get(id);
  };
  const avatarOf = (text) => (typeof text === "string" && text.length < AVATAR_LIMIT && /^[A-Za-z0-9+/]+={0,2}$/.test(text) ? "data:image/jpeg;base64," + text : null);

  // Negotiation: the one already in the call offers; the newcomer commits to its certificate first.
  const normalise = (fp) => fp.trim().replace(/^sha-256/i, "").replace(/\s+/g, "").toUpperCase();
  const sha256Hex = async (text) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)))]
    .map((b) => b.toString(16).padStart(2, "0")).join("");
  const fingerprintOf = (sdp) => {
    const found = [...String(sdp).matchAll(/^a=fingerprint:(.*)$/gm)].map((line) => normalise(line[1]));
    return found.length && found.every((f) => f === found[0]) ? found[0] : null;
  };

  function askToCommit(peer) {
    s.asked.add(peer);
    send({ t: "commit", from: s.you, to: peer });
  }

  async function newConnection(peer) {
    const certificate = await RTCPeerConnection.generateCertificate({ name: "ECDSA", namedCurve: "P-256" });
    const iceServers = s.ice.map((server) => {
      const out = { urls: server.urls };
      if (server.username) out.username = server.username;
      if (server.credential) out.credential = server.credential;
      return out;
    });
    const pc = new RTCPeerConnection({ iceServers, certificates: [certificate] });
    const conn = { pc, certificate, remoteSet: false, early: [], screen: null, audio: null, cameraStream: null,
      meter: null, cameraSender: null, askedWidth: null, channel: null, sentWidth: 0, pending: null, tile: null };
    pc.onicecandidate = (event) => {
      if (event.candidate) send({ t: "ice", from: s.you, to: peer, mid: event.candidate.sdpMid || "0",
        index: event.candidate.sdpMLineIndex || 0, candidate: event.candidate.candidate });
    };
    pc.ontrack = (event) => onTrack(peer, conn, event);
    pc.ondatachannel = (event) => { if (event.channel.label === CAMERA) useChannel(peer, conn, event.channel); };
    pc.onconnectionstatechange = () => {
      const p = s.people.get(peer);
      if (!p || p.link === "cert") return;
      if (pc.connectionState === "failed") p.link = "fail";
      else if (["new", "connecting", "disconnected"].includes(pc.connectionState)) p.link = "connecting";
      drawCall();
    };
    return conn;
  }

  async function onCommit(m) {
    if (!m.hash) {
      const conn = await newConnection(m.from);
      s.prepared.set(m.from, conn);
      const fp = conn.certificate.getFingerprints().find((f) => f.algorithm === "sha-256");
      send({ t: "commit", from: s.you, to: m.from, hash: await sha256Hex(normalise("sha-256 " + fp.value)) });
      return;
    }
    if (!s.asked.has(m.from)) return;
    s.asked.delete(m.from);
    s.commitments.set(m.from, String(m.hash).toLowerCase());
    const conn = await newConnection(m.from);
    const pc = conn.pc;
    const micTrack = s.mic && s.mic.getAudioTracks()[0];
    if (micTrack) pc.addTransceiver(micTrack, { direction: "sendrecv", streams: [s.mic] });
    else pc.addTransceiver("audio", { direction: "recvonly" });
    pc.addTransceiver("video", { direction: "recvonly" });
    const cameraTrack = s.cameraOn && s.camera ? s.camera.getVideoTracks()[0] : null;
    const cameraTransceiver = pc.addTransceiver(cameraTrack || "video", { direction: s.canCamera ? "sendrecv" : "recvonly", streams: s.camera ? [s.camera] : [] });
    if (s.canCamera) { conn.cameraSender = cameraTransceiver.sender; preferCodecs(cameraTransceiver); }
    useChannel(m.from, conn, pc.createDataChannel(CAMERA, { ordered: true }));
    close(m.from);
    person(m.from).conn = conn;
    await pc.setLocalDescription(await pc.createOffer());
    send({ t: "offer", from: s.you, to: m.from, sdp: pc.localDescription.sdp });
  }

  async function onOffer(m) {
    const conn = s.prepared.get(m.from);
    if (!conn) return restart(m);
    s.prepared.delete(m.from);
    close(m.from);
    person(m.from).conn = conn;
    const pc = conn.pc;
    await pc.setRemoteDescription({ type: "offer", sdp: m.sdp });
    conn.remoteSet = true;
    const micTrack = s.mic && s.mic.getAudioTracks()[0];
    const transceivers = pc.getTransceivers();
    const audio = transceivers.find((t) => t.receiver.track.kind === "audio");
    if (audio && micTrack) { await audio.sender.replaceTrack(micTrack); audio.direction = "sendrecv"; }
    const videos = transceivers.filter((t) => t.receiver.track.kind === "video");
    if (videos[1] && s.canCamera) {
      videos[1].direction = "sendrecv";
      conn.cameraSender = videos[1].sender;
      if (s.cameraOn && s.camera) await videos[1].sender.replaceTrack(s.camera.getVideoTracks()[0]);
      preferCodecs(videos[1]);
    }
    flushEarly(conn);
    await pc.setLocalDescription(await pc.createAnswer());
    send({ t: "answer", from: s.you, to: m.from, sdp: pc.localDescription.sdp });
  }

  async function restart(m) {
    const p = s.people.get(m.from);
    const conn = p && p.conn;
    if (!conn || !conn.remoteSet) return;
    const current = fingerprintOf(conn.pc.remoteDescription && conn.pc.remoteDescription.sdp);
    if (!current || fingerprintOf(m.sdp) !== current) return;
    await conn.pc.setRemoteDescription({ type: "offer", sdp: m.sdp });
    await conn.pc.setLocalDescription(await conn.pc.createAnswer());
    send({ t: "answer", from: s.you, to: m.from, sdp: conn.pc.localDescription.sdp });
  }

  async function onAnswer(m) {
    const p = s.people.get(m.from);
    const conn = p && p.conn;
    if (!conn || conn.remoteSet) return;
    const fp = fingerprintOf(m.sdp);
    const promised = s.commitments.get(m.from);
    s.commitments.delete(m.from);
    if (!fp || !promised || (await sha256Hex(fp)) !== promised) {
      close(m.from);
      p.link = "cert";
      drawCall();
      return;
    }
    await conn.pc.setRemoteDescription({ type: "answer", sdp: m.sdp });
    conn.remoteSet = true;
    flushEarly(conn);
  }

  function onIce(m) {
    const p = s.people.get(m.from);
    const conn = (p && p.conn) || s.prepared.get(m.from);
    if (!conn) return;
    const candidate = { candidate: m.candidate, sdpMid: m.mid || "0", sdpMLineIndex: m.index || 0 };
    if (conn.remoteSet) conn.pc.addIceCandidate(candidate).catch(() => {});
    else conn.early.push(candidate);
  }
  function flushEarly(conn) {
    for (const candidate of conn.early.splice(0)) conn.pc.addIceCandidate(candidate).catch(() => {});
  }

  function close(peer) {
    const p = s.people.get(peer);
    if (!p || !p.conn) return;
    p.conn.pc.close();
    if (p.conn.tile) p.conn.tile.remove();
    s.levels.delete(peer);
    p.conn = null;
  }

  // Media.
  function onTrack(peer, conn, event) {
    const track = event.track;
    const stream = event.streams[0] || new MediaStream([track]);
    if (track.kind === "audio") {
      conn.audio = stream;
      const element = document.createElement("audio");
      element.autoplay = true;
      element.srcObject = stream;
      $("audio").append(element);
      s.levels.set(peer, meter(stream));
      return;
    }
    const videos = conn.pc.getTransceivers().filter((t) => t.receiver.track.kind === "video");
    const isCamera = stream.id === CAMERA || (videos[1] && videos[1].receiver.track === track);
    if (isCamera && stream.id !== SCREEN_STREAM) conn.cameraStream = stream;
    else conn.screen = stream;
    drawCall();
  }

  function cameraCodecs() {
    if (!window.RTCRtpSender || !RTCRtpSender.getCapabilities || !RTCRtpReceiver.getCapabilities) return [];
    const sending = (RTCRtpSender.getCapabilities("video") || { codecs: [] }).codecs;
    const receiving = (RTCRtpReceiver.getCapabilities("video") || { codecs: [] }).codecs;
    const both = (type) => sending.some((c) => c.mimeType.toLowerCase() === type) && receiving.some((c) => c.mimeType.toLowerCase() === type);
    const kinds = ["video/av1", "video/vp9"].filter(both);
    if (!kinds.length) return [];
    const of = (type) => receiving.filter((c) => c.mimeType.toLowerCase() === type);
    return [...kinds.flatMap(of), ...of("video/rtx")];
  }
  function preferCodecs(transceiver) {
    const codecs = cameraCodecs();
    if (codecs.length && transceiver.setCodecPreferences) { try { transceiver.setCodecPreferences(codecs); } catch (error) { console.error(error); } }
  }

  function useChannel(peer, conn, channel) {
    conn.channel = channel;
    channel.onmessage = (event) => {
      let asked;
      try { asked = JSON.parse(event.data); } catch { return; }
      if (asked && typeof asked.width === "number") { conn.askedWidth = asked.width; applyWidth(conn); }
    };
  }
  const step = (width) => WIDTHS.find((w) => w >= width) || 960;
  function applyWidth(conn) {
    if (!conn.cameraSender || !conn.askedWidth || !s.camera) return;
    const track = s.camera.getVideoTracks()[0];
    const settings = track ? track.getSettings() : {};
    const wanted = step(conn.askedWidth);
    const shown = Math.min(settings.width || wanted, ((settings.height || wanted) * 4) / 3);
    const params = conn.cameraSender.getParameters();
    if (!params.encodings || !params.encodings.length) params.encodings = [{}];
    params.encodings[0].scaleResolutionDownBy = Math.max(1, shown / wanted);
    params.encodings[0].maxBitrate = BITRATES[wanted];
    params.encodings[0].maxFramerate = 15;
    conn.cameraSender.setParameters(params).catch(() => {});
  }
  function askWidths() {
    const now = Date.now();
    for (const [, p] of s.people) {
      const conn = p.conn;
      if (!conn || !conn.cameraStream || !conn.channel || conn.channel.readyState !== "open" || !conn.tile) continue;
      const width = step(conn.tile.offsetParent ? conn.tile.clientWidth * devicePixelRatio : 0);
      if (width === conn.sentWidth) { conn.pending = null; continue; }
      if (!conn.pending || conn.pending.width !== width) { conn.pending = { width, since: now }; continue; }
      if (now - conn.pending.since >= CAMERA_HOLD_MS) {
        conn.channel.send(JSON.stringify({ width }));
        conn.sentWidth = width;
        conn.pending = null;
      }
    }
  }

  async function switchMicrophone(id) {
    micDevice = id;
    if (!s) return;
    const old = s.mic;
    try {
      s.mic = await navigator.mediaDevices.getUserMedia({ audio: { deviceId: { exact: id }, echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
    } catch { return; }
    if (old) for (const t of old.getTracks()) t.stop();
    s.ownLevel = meter(s.mic);
    const track = s.mic.getAudioTracks()[0];
    track.enabled = !s.muted;
    for (const [, p] of s.people) {
      const audio = p.conn && p.conn.pc.getTransceivers().find((t) => t.receiver.track.kind === "audio");
      if (audio) audio.sender.replaceTrack(track).catch(() => {});
    }
  }

  async function openCamera() {
    try {
      const video = { width: { ideal: 960 }, height: { ideal: 720 }, aspectRatio: 4 / 3, frameRate: { max: 15 } };
      if (cameraDevice) video.deviceId = { exact: cameraDevice };
      const stream = await navigator.mediaDevices.getUserMedia({ video });
      $("note-camera").hidden = true;
      return stream;
    } catch (error) {
      const refused = error && (error.name === "NotAllowedError" || error.name === "SecurityError");
      $("note-camera").textContent = refused ? PairWords.notes.cameraRefused : PairWords.notes.cameraFailed;
      $("note-camera").hidden = false;
      return null;
    }
  }
  async function setCamera(on) {
    if (!s.canCamera) return;
    if (on && !s.camera) s.camera = await openCamera();
    if (on && !s.camera) return;
    if (!on && s.camera) { for (const t of s.camera.getTracks()) t.stop(); s.camera = null; }
    s.cameraOn = on;
    const track = on ? s.camera.getVideoTracks()[0] : null;
    for (const [, p] of s.people) if (p.conn && p.conn.cameraSender) { await p.conn.cameraSender.replaceTrack(track).catch(() => {}); applyWidth(p.conn); }
    send({ t: "camera", from: s.you, on });
    if (on) closeAsk("camera");
    drawCall();
  }
  async function switchCamera(id) {
    cameraDevice = id;
    if (!s || !s.cameraOn) return;
    // A phone opens one camera at a time: the old one goes first.
    if (s.camera) for (const t of s.camera.getTracks()) t.stop();
    s.camera = null;
    await setCamera(true);
  }

  function setMuted(muted) {
    if (!s.mic) return;
    s.muted = muted;
    for (const t of s.mic.getAudioTracks()) t.enabled = !muted;
    send({ t: "muted", from: s.you, muted });
    if (!muted) closeAsk("mic");
    drawCall();
  }
  $("mute").addEventListener("click", () => setMuted(!s.muted));
  $("note-unmute").addEventListener("click", () => setMuted(false));
  $("camera").addEventListener("click", () => setCamera(!s.cameraOn));

  // Levels: the RMS of 1,024 samples.
  let audioContext = null;
  function meter(stream) {
    try {
      audioContext = audioContext || new AudioContext();
      const analyser = audioContext.createAnalyser();
      analyser.fftSize = 1024;
      audioContext.createMediaStreamSource(stream).connect(analyser);
      const samples = new Float32Array(1024);
      return () => {
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const v of samples) sum += v * v;
        return Math.sqrt(sum / samples.length);
      };
    } catch { return () => 0; }
  }
  function levelTick() {
    if (!s) return;
    const now = Date.now();
    const own = s.ownLevel ? s.ownLevel() : 0;
    const bars = PairWords.meterBars(own);
    [...$("meter").children].forEach((bar, i) => bar.classList.toggle("lit", i < bars));
    if (own > SPEAKING_LEVEL) s.speaking.set("you", now);
    for (const [peer, level] of s.levels) if (level() > SPEAKING_LEVEL) s.speaking.set(peer, now);
    if (s.muted && own > SPEAKING_LEVEL) {
      if (!s.speakingSince) s.speakingSince = now;
      if (now - s.speakingSince > HINT_AFTER_MS && now - s.lastHint > HINT_EVERY_MS) {
        s.lastHint = now;
        $("note-muted").hidden = false;
        setTimeout(() => { $("note-muted").hidden = true; }, HINT_SHOWN_MS);
      }
    } else if (own <= SPEAKING_LEVEL) s.speakingSince = 0;
  }
  const isSpeaking = (key) => Date.now() - (s.speaking.get(key) || -Infinity) < SPEAKING_HOLD_MS;

  // Asks.
  function onAsk(m) {
    const p = s.people.get(m.from);
    const answer = (yes) => send({ t: "askAnswer", from: s.you, to: m.from, what: m.what, yes });
    if (m.what === "mic") { if (!s.mic) return answer(false); if (!s.muted) return; }
    else if (m.what === "camera") { if (!s.canCamera) return answer(false); if (s.cameraOn) return; }
    else return;
    closeAsk();
    $("ask-text").textContent = PairWords.askText(p && p.name, m.what);
    $("ask-yes").textContent = PairWords.askButton(m.what);
    $("ask").hidden = false;
    const timer = setTimeout(() => closeAsk(), ASK_MS);
    s.ask = { what: m.what, timer, answer };
  }
  function closeAsk(what) {
    if (!s || !s.ask || (what && s.ask.what !== what)) return;
    clearTimeout(s.ask.timer);
    s.ask = null;
    $("ask").hidden = true;
  }
  $("ask-yes").addEventListener("click", () => {
    const ask = s.ask;
    if (!ask) return;
    closeAsk();
    ask.answer(true);
    if (ask.what === "mic") setMuted(false); else setCamera(true);
  });
  $("ask-no").addEventListener("click", () => { const ask = s.ask; if (ask) { closeAsk(); ask.answer(false); } });

  // Link words, every 3 s.
  async function checkLinks() {
    for (const [, p] of s.people) {
      if (!p.conn || p.link === "cert" || p.conn.pc.connectionState !== "connected") continue;
      const stats = await p.conn.pc.getStats().catch(() => null);
      if (!stats) continue;
      let relayed = false;
      stats.forEach((r) => {
        if (r.type !== "candidate-pair" || !(r.selected || r.nominated) || r.state !== "succeeded") return;
        const local = stats.get(r.localCandidateId), remote = stats.get(r.remoteCandidateId);
        if ((local && local.candidateType === "relay") || (remote && remote.candidateType === "relay")) relayed = true;
      });
      if (p.link !== "cert") p.link = relayed ? "relayed" : "direct";
    }
    drawCall();
  }

  // Drawing the call.
  const face = (name, avatar) => {
    const element = document.createElement("span");
    element.className = "face";
    if (avatar) { const img = document.createElement("img"); img.alt = ""; img.src = avatar; element.append(img); }
    else element.textContent = PairWords.initials(name);
    return element;
  };
  function drawClock() {
    $("call-clock").textContent = PairWords.clock(Date.now() - s.started);
    if (s.reconnecting && s.giveUpAt) {
      const left = s.giveUpAt - Date.now();
      if (left < -5000) return end("disconnected");
      $("note-reconnecting").textContent = "Reconnecting to " + PairWords.hostFirst(hostName) + "… " + Math.max(0, Math.ceil(left / 1000)) + " s left.";
    }
  }
  function drawCall() {
    if (!s || !s.admittedOnce || s.ended) return;
    const everyone = [...s.people.entries()];
    $("call-title").textContent = callTitle();
    $("call-lamp").className = "lamp " + (s.reconnecting ? "wait" : "on");
    $("summary").textContent = PairWords.summary(s.reconnecting, everyone.map(([, p]) => p));
    $("note-reconnecting").hidden = !s.reconnecting;
    $("note-mic").textContent = PairWords.notes.noMic;
    $("note-mic").hidden = !!s.mic;
    $("mute").textContent = s.muted || !s.mic ? "Unmute" : "Mute";
    $("mute").disabled = !s.mic;
    $("mute").setAttribute("aria-pressed", String(s.muted));
    $("camera").textContent = s.cameraOn ? "Stop camera" : "Camera";
    titleFor("call");

    const sharer = s.people.get(s.sharer);
    const stream = screenShown() && sharer && sharer.conn ? sharer.conn.screen : null;
    if ($("screen").srcObject !== stream) $("screen").srcObject = stream;
    const voice = !screenShown();
    $("layout").classList.toggle("voice", voice);
    $("stage").hidden = voice;
    $("rail").hidden = voice;
    $("seats").hidden = !voice;

    const rows = [];
    const seats = [];
    const mine = { name: joinName + " (you)", faceName: joinName, avatar: null, status: PairWords.status({ you: true, speaking: isSpeaking("you") && !s.muted, noMic: !s.mic, muted: s.muted, cameraOff: s.canCamera && !s.cameraOn, sharing: false }) };
    const entries = [mine, ...everyone.map(([id, p]) => ({
      id, name: p.name, avatar: p.avatar, link: p.link,
      status: PairWords.status({ host: id === 0, sharing: screenShown() && s.sharer === id, speaking: isSpeaking(id) && !p.muted, muted: p.muted, cameraOff: !p.cameraOn }),
    }))];
    for (const entry of entries) {
      const row = document.createElement("li");
      const who = document.createElement("span");
      who.className = "who";
      who.textContent = entry.name;
      const line = document.createElement("small");
      line.textContent = entry.status;
      who.append(line);
      const trouble = PairWords.linkTrouble(entry.link);
      if (trouble) { const t = document.createElement("small"); t.className = "trouble"; t.textContent = trouble; who.append(t); }
      row.append(face(entry.faceName ?? entry.name, entry.avatar), who);
      if (entry.id !== undefined && isSpeaking(entry.id)) row.classList.add("speaking");
      rows.push(row);
      const seat = document.createElement("div");
      seat.className = "seat";
      seat.append(face(entry.faceName ?? entry.name, entry.avatar), who.cloneNode(true));
      seats.push(seat);
    }
    $("people").replaceChildren(...rows);
    $("seats").replaceChildren(...seats);
    $("count").textContent = "(" + entries.length + ")";

    for (const [, p] of everyone) {
      const conn = p.conn;
      if (!conn) continue;
      if (p.cameraOn && conn.cameraStream && !conn.tile) {
        conn.tile = document.createElement("div");
        conn.tile.className = "tile";
        const video = document.createElement("video");
        video.autoplay = true; video.playsInline = true; video.muted = true;
        video.srcObject = conn.cameraStream;
        const label = document.createElement("span");
        label.textContent = p.name;
        conn.tile.append(video, label);
        $("cameras").append(conn.tile);
      } else if (!p.cameraOn && conn.tile) { conn.tile.remove(); conn.tile = null; }
    }

    const line = PairWords.sharedLine(hostName, s.site, s.terminal);
    $("shared-line").textContent = line;
    $("shared-line").hidden = !line;
  }

  $("fit").addEventListener("click", () => {
    const actual = $("stage").classList.toggle("actual");
    $("fit").textContent = actual ? "Fit" : "Actual size";
  });
  $("full").addEventListener("click", () => {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else $("stage").requestFullscreen().catch(() => {});
  });

  // Ending.
  function stop() {
    if (!s) return;
    s.ended = true;
    if (s.socket) { s.socket.onclose = null; s.socket.close(); }
    clearInterval(s.heartbeat);
    for (const timer of s.timers) clearInterval(timer);
    for (const [id] of s.people) close(id);
    for (const [, conn] of s.prepared) conn.pc.close();
    for (const stream of [s.mic, s.camera]) if (stream) for (const t of stream.getTracks()) t.stop();
    closeAsk();
    $("audio").replaceChildren();
    $("cameras").replaceChildren();
    $("mic-menu").hidden = true;
    $("camera-menu").hidden = true;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  }
  function end(kind) {
    stop();
    const words = PairWords.ending(kind, hostName);
    $("ended-heading").textContent = words.heading;
    $("ended-text").textContent = words.text;
    $("again").hidden = !(words.again && joinName);
    show("ended");
  }
  $("leave").addEventListener("click", () => { send({ t: "bye" }); end("left"); });
  $("cancel").addEventListener("click", () => { send({ t: "bye" }); stop(); s = null; show("invite"); });
  $("again").addEventListener("click", () => join());

  if (!/^[0-9a-f]{32}$/.test(token)) end("noInvite");
  else show("invite");
})();
