// Shows the daemon's health until the web interface is built into the app.
const status = document.getElementById('status');
const bridge = window.wyvelBridge;
async function check() {
  try {
    const health = await bridge.invoke('api', { method: 'GET', path: '/v1/health' });
    status.textContent = `Quenlo ${health.version} is running.`;
  } catch (error) {
    status.textContent = typeof error === 'string' ? error : 'The background service is not answering yet.';
  }
}
if (bridge) {
  bridge.listen('wyvel-daemon-error', (message) => { status.textContent = message; });
  bridge.listen('wyvel-event', (event) => { if (event && event.type === 'state') check(); });
  check();
} else {
  status.textContent = 'Open this page in the Quenlo app.';
}
