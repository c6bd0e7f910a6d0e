// The window smoke test's probe, run in the page after each load (ZORVA_SHELL_PROBE): reports
// whether the page runs in a secure context, what an earlier run left in local storage, how
// the scheme answers a missing file, and whether leaving the origin and connecting to another
// are refused; and sends a `ping`, an unknown command and an unknown shell operation the page's
// own way, so the test sees whole round trips (page, bridge, dispatcher, answer).
console.log('page probe: secure=' + window.isSecureContext +
  ' stored=' + localStorage.getItem('zorva.smokeProbe'));
localStorage.setItem('zorva.smokeProbe', 'kept');
// Calls go the page's own way: posted to the window, answered by the bridge's script.
let probeId = 1000000;
const probe = (call) => new Promise((resolve) => {
  const id = probeId++;
  window.addEventListener('message', function on(e) {
    if (!e.data || e.data.zorvaReply !== id) return;
    window.removeEventListener('message', on);
    resolve(e.data.text);
  });
  window.postMessage({zorvaCall: id, text: JSON.stringify(call)}, '/');
});
probe({kind: 'invoke', cmd: 'ping', args: {}}).then((r) => console.log('ping probe: ' + r));
probe({kind: 'invoke', cmd: 'no_such_command', args: {}})
  .then((r) => console.log('refusal probe: ' + r));
probe({kind: 'shell', op: 'fs.readTextFile', args: {path: '/etc/hostname'}})
  .then((r) => console.log('refusal probe: ' + r));
// The page's policy refuses connections to any other origin.
document.addEventListener('securitypolicyviolation',
  (e) => console.log('policy probe: ' + e.violatedDirective + ' ' + e.blockedURI));
fetch('http://127.0.0.1:9/policy').catch(() => {});
Promise.all([fetch('/no-such-file'), fetch('/index.html')]).then(([missing, page]) => {
  console.log('asset probe: missing=' + missing.status + ' page=' + page.status + ' ' +
    page.headers.get('content-type'));
  location.href = 'http://127.0.0.1:9/';
  setTimeout(() => console.log('navigation probe: ' + location.href), 1000);
});
