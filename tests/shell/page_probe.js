// The window smoke test's probe, run in the page after each load (ZORVA_SHELL_PROBE): reports
// whether the page runs in a secure context, what an earlier run left in local storage, how
// the scheme answers a missing file, and whether leaving the origin is refused; and sends a
// `ping`, an unknown command and an unknown shell operation through the page's own bridge
// handler, so the test sees whole round trips (page, bridge, dispatcher, answer).
console.log('page probe: secure=' + window.isSecureContext +
  ' stored=' + localStorage.getItem('zorva.smokeProbe'));
localStorage.setItem('zorva.smokeProbe', 'kept');
window.webkit.messageHandlers.zorva
  .postMessage(JSON.stringify({kind: 'invoke', cmd: 'ping', args: {}}))
  .then((r) => console.log('ping probe: ' + r));
window.webkit.messageHandlers.zorva
  .postMessage(JSON.stringify({kind: 'invoke', cmd: 'no_such_command', args: {}}))
  .then((r) => console.log('refusal probe: ' + r));
window.webkit.messageHandlers.zorva
  .postMessage(JSON.stringify({kind: 'shell', op: 'fs.readTextFile', args: {path: '/etc/hostname'}}))
  .then((r) => console.log('refusal probe: ' + r));
Promise.all([fetch('/no-such-file'), fetch('/index.html')]).then(([missing, page]) => {
  console.log('asset probe: missing=' + missing.status + ' page=' + page.status + ' ' +
    page.headers.get('content-type'));
  location.href = 'http://127.0.0.1:9/';
  setTimeout(() => console.log('navigation probe: ' + location.href), 1000);
});
