// End-to-end: the file browser tab on the loopback sshd through the relay harness — browse both
// sides, upload and download files and folders with the overwrite question, cancel a large
// transfer, rename, change a mode, delete a link and a tree, edit a file through a local copy,
// refuse a name that cannot be a local file name, and take a drop from the desktop.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, launchBrowser, missingService, relayPath, shots, skipFor } from './support.mjs';

const env = process.env;
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH || !env.ZORVA_SSH_PASSWORD_BASH) && 'the loopback sshd is not running (ZORVA_SSHD_PORT unset)',
  process.getuid?.() !== 0 && 'the remote fixture folder is handed to the test user, which needs root',
);
const skip = skipFor(missing);
const EDITED = 'saved by the editor\n';

/** Waits until `check` holds, polling; fails with `what` when it never does. */
async function until(check, what, tries = 900) {
  for (let i = 0; i < tries; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never: ${what}`);
}

describe('file browser', { skip }, () => {
  let relay;
  let browser;
  let page;
  let dataDir;
  let remote;
  let local;
  let hasFolders = false;
  const errors = [];

  /** Hands a path (recursively) to the ssh test user, as if it had made it. */
  const giveToUser = (path) => execFileSync('chown', ['-R', `${env.ZORVA_SSH_USER_BASH}:`, path]);

  before(async () => {
    if (missing) throw new Error(missing);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-files-'));
    // The test user walks through it to its own folder.
    chmodSync(dataDir, 0o755);
    remote = join(dataDir, 'remote');
    local = join(dataDir, 'local');
    mkdirSync(join(remote, 'logs'), { recursive: true });
    mkdirSync(join(remote, 'tree/a/b'), { recursive: true });
    mkdirSync(join(remote, 'fetch/inner'), { recursive: true });
    mkdirSync(join(local, 'logs'), { recursive: true });
    mkdirSync(join(local, 'updir/sub'), { recursive: true });
    writeFileSync(join(remote, 'hello.txt'), 'hello from the server\n');
    writeFileSync(join(remote, 'notes.txt'), 'first draft\n');
    for (const n of ['queued-a.txt', 'queued-b.txt']) writeFileSync(join(remote, n), n);
    writeFileSync(join(remote, 'logs/app.log'), 'log\n');
    for (const f of ['tree/1', 'tree/a/2', 'tree/a/b/3']) writeFileSync(join(remote, f), f);
    writeFileSync(join(remote, 'fetch/one'), '1');
    writeFileSync(join(remote, 'fetch/inner/two'), '22');
    symlinkSync(join(remote, 'tree'), join(remote, 'link-to-tree'));
    // Sparse: big enough to cancel in flight, cheap on disk.
    writeFileSync(join(remote, 'big.bin'), '');
    truncateSync(join(remote, 'big.bin'), 2 * 1024 ** 3);
    // A name that is not valid UTF-8.
    writeFileSync(Buffer.concat([Buffer.from(`${remote}/bad`), Buffer.from([0xff]), Buffer.from('.txt')]), 'x');
    giveToUser(remote);
    writeFileSync(join(local, 'up.txt'), 'from this pc\n');
    writeFileSync(join(local, 'updir/u1'), 'u1');
    writeFileSync(join(local, 'updir/sub/u2'), 'u2');
    writeFileSync(join(local, 'dropped.txt'), 'dropped\n');
    writeFileSync(join(local, 'after.txt'), 'queued behind a folder\n');
    writeFileSync(join(local, 'logs/local.log'), 'l\n');
    // Enough to still be moving when the cancel comes: 200 sparse files of 8 MiB.
    mkdirSync(join(local, 'bulk'));
    for (let i = 0; i < 200; i++) {
      writeFileSync(join(local, `bulk/f${i}`), '');
      truncateSync(join(local, `bulk/f${i}`), 8 * 1024 ** 2);
    }

    mkdirSync(shots, { recursive: true });
    const { start } = await import(relayPath);
    relay = await start({
      dataDir: join(dataDir, 'data'),
      env: { ...env, ZORVA_TEST_OPEN_REWRITE: EDITED, ZORVA_TEST_OPEN_LOG: join(dataDir, 'opened.log') },
      distDir: env.ZORVA_UI_DIST,
    });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    const p = await relay.invoke('create_project', { name: 'Files', color: '#3b82f6' });
    const vm = await relay.invoke('create_vm', { projectId: p.id, name: 'box', host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: [] });
    await relay.invoke('add_credential', {
      vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
    });
    hasFolders = await relay.invoke('sftp_upload_dir', { sessionId: 0, localDir: '/nonexistent', remoteParent: '/' }).then(
      () => true,
      (e) => !/^Command \S+ not found$/.test(String(e)),
    );

    browser = await launchBrowser();
    const context = await browser.newContext({ colorScheme: 'light', viewport: { width: 1400, height: 850 } });
    // The last remote folder of this machine was removed since: the tab opens at the start folder.
    await context.addInitScript(
      ([vmId, localDir]) => {
        localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true }, version: 8 }));
        localStorage.setItem(
          'zorva.bookmarks',
          JSON.stringify({ state: { lastRemote: { [vmId]: '/no/such/folder' }, lastLocal: localDir }, version: 2 }),
        );
      },
      [String(vm.id), local],
    );
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(relay.url);
    await page.getByTestId('sidebar').waitFor();
    await page.locator('.z-sb-prow').filter({ hasText: 'Files' }).click();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  const view = () => page.locator('.z-tabpane:not([hidden]) [data-testid="sftp-view"]');
  const pane = (side) => view().locator(`[data-side="${side}"]`);
  const row = (side, name) => pane(side).locator(`[data-testid="file-row"][data-name="${name}"]`);
  const toast = (text) => page.getByRole('status').filter({ hasText: text });
  const dialog = () => page.getByRole('dialog');
  const go = async (side, path) => {
    await pane(side).getByRole('button', { name: /: type a path$/ }).click();
    await pane(side).locator('.z-fp-pathinput').fill(path);
    await pane(side).locator('.z-fp-pathinput').press('Enter');
    await pane(side).locator('.z-fp-crumb').last().filter({ hasText: path.split('/').pop() }).waitFor();
  };
  const select = async (side, ...names) => {
    for (const [i, n] of names.entries()) await row(side, n).click({ modifiers: i ? ['Control'] : [] });
  };

  it('opens the tab from the machine row at the start folder when the last one is gone, and lists this PC', async () => {
    const vmRow = page.getByTestId('vm-row').filter({ hasText: 'box' });
    await vmRow.hover();
    await vmRow.getByRole('button', { name: 'Browse files (SFTP)' }).click();
    await view().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    await pane('remote').getByTestId('file-row').first().or(pane('remote').getByText('Empty directory.')).waitFor();
    assert.equal(await page.getByRole('status').count(), 0, 'no error toast for the removed folder');
    await row('local', 'up.txt').waitFor();
    await go('remote', remote);
    await row('remote', 'hello.txt').waitFor();
    // A name that is not valid UTF-8 is shown with the replacement character.
    await row('remote', 'bad\uFFFD.txt').waitFor();
  });

  it('uploads and downloads a file, asking before replacing', async () => {
    await select('local', 'up.txt');
    await view().getByRole('button', { name: 'Upload selected to the VM' }).click();
    await toast('1 file uploaded').waitFor();
    assert.equal(readFileSync(join(remote, 'up.txt'), 'utf8'), 'from this pc\n');

    writeFileSync(join(local, 'up.txt'), 'second version\n');
    await select('local', 'up.txt');
    await view().getByRole('button', { name: 'Upload selected to the VM' }).click();
    assert.equal(await dialog().locator('.z-confirm-message').textContent(), '"up.txt" already exists on the VM. Replace it?');
    await dialog().getByRole('button', { name: 'Skip' }).click();
    await dialog().waitFor({ state: 'detached' });
    // Still selected: F5 in the pane sends it again.
    await pane('local').getByTestId('file-list').focus();
    await page.keyboard.press('F5');
    await dialog().getByRole('button', { name: 'Replace' }).click();
    await until(() => readFileSync(join(remote, 'up.txt'), 'utf8') === 'second version\n', 'the replaced upload');

    await select('remote', 'hello.txt');
    await view().getByRole('button', { name: 'Download selected to this PC' }).click();
    await until(() => existsSync(join(local, 'hello.txt')), 'the download');
    assert.equal(readFileSync(join(local, 'hello.txt'), 'utf8'), 'hello from the server\n');
    await row('local', 'hello.txt').waitFor();
  });

  it('refuses to download a name that cannot be a file name here', async () => {
    await select('remote', 'bad\uFFFD.txt');
    await view().getByRole('button', { name: 'Download selected to this PC' }).click();
    await toast('cannot be used as a file name on this PC').first().waitFor();
    assert.deepEqual(readdirSync(local).filter((n) => n.startsWith('bad')), []);
  });

  it('cancels a large download from the transfer bar and leaves no file under its name', async () => {
    await select('remote', 'big.bin');
    await view().getByRole('button', { name: 'Download selected to this PC' }).click();
    const bar = view().getByTestId('transfer-bar');
    await bar.waitFor();
    await bar.getByRole('button', { name: 'Cancel transfer' }).click();
    await toast('Cancelled — 0 files downloaded').waitFor();
    assert.equal(existsSync(join(local, 'big.bin')), false);
    await view().getByRole('button', { name: 'Transfers' }).click();
    assert.match(await view().getByTestId('transfer-queue').textContent(), /cancelled/);
  });

  it('keeps the panes, the middle column and a waiting job\'s cancel button still while transfers come and go', async () => {
    const aimed = () => Promise.all([
      row('remote', 'hello.txt').boundingBox(),
      row('local', 'up.txt').boundingBox(),
      view().getByRole('button', { name: 'Download selected to this PC' }).boundingBox(),
      view().getByRole('button', { name: 'Compare the two sides' }).boundingBox(),
      pane('remote').getByRole('button', { name: /: sort by name$/ }).boundingBox(),
    ]);
    const queue = view().getByRole('button', { name: 'Transfers' });
    if ((await queue.getAttribute('aria-expanded')) !== 'true') await queue.click();
    await row('remote', 'hello.txt').click();
    await row('remote', 'hello.txt').click();
    const idle = await aimed();
    await select('remote', 'big.bin', 'queued-a.txt', 'queued-b.txt');
    assert.deepEqual(await aimed(), idle, 'the selection count appearing');
    await view().getByRole('button', { name: 'Download selected to this PC' }).click();
    const bar = view().getByTestId('transfer-bar');
    await bar.waitFor();
    assert.deepEqual(await aimed(), idle, 'the transfer bar appearing');
    // The newest jobs are the last rows of the list; its end in view, the pointer needs no scroll.
    await view().locator('.z-fq-list').evaluate((el) => (el.scrollTop = el.scrollHeight));
    const cancelB = view().getByRole('button', { name: 'Cancel queued-b.txt' });
    await cancelB.evaluate((el) => (el.dataset.seen = 'before'));
    const at = await cancelB.boundingBox();
    // Progress redraws the bar many times; the waiting row is neither drawn anew nor moved.
    const first = await bar.textContent();
    await until(async () => (await bar.textContent()) !== first, 'a progress step');
    await view().getByRole('button', { name: 'Cancel queued-a.txt' }).click();
    await view().locator('.z-fq-row[data-state="cancelled"]').filter({ hasText: 'queued-a.txt' }).waitFor();
    assert.equal(await cancelB.evaluate((el) => el.dataset.seen), 'before');
    assert.deepEqual(await cancelB.boundingBox(), at);
    await cancelB.click();
    await view().locator('.z-fq-row[data-state="cancelled"]').filter({ hasText: 'queued-b.txt' }).waitFor();
    await bar.getByRole('button', { name: 'Cancel transfer' }).click();
    await toast(/^Cancelled/).first().waitFor();
    await bar.waitFor({ state: 'detached' });
    assert.deepEqual(await aimed(), idle, 'the jobs ending');
    assert.deepEqual(readdirSync(local).filter((n) => n.startsWith('queued-')), []);
  });

  it('uploads and downloads a folder', async (t) => {
    if (!hasFolders) return t.skip('the core has no folder transfers yet');
    await select('local', 'updir');
    await view().getByRole('button', { name: 'Upload selected to the VM' }).click();
    await toast('1 folder and 2 files uploaded').waitFor();
    assert.equal(readFileSync(join(remote, 'updir/sub/u2'), 'utf8'), 'u2');
    await select('remote', 'fetch');
    await view().getByRole('button', { name: 'Download selected to this PC' }).click();
    await toast('1 folder and 2 files downloaded').waitFor();
    assert.equal(readFileSync(join(local, 'fetch/inner/two'), 'utf8'), '22');
    // The same folder again: merged, and said so.
    await select('remote', 'fetch');
    await view().getByRole('button', { name: 'Download selected to this PC' }).click();
    assert.equal(await dialog().getByRole('heading').textContent(), 'Replace items?');
    await dialog().getByRole('button', { name: 'Skip' }).click();
  });

  it('cancels a folder upload from the transfer bar, and the job queued behind it', async (t) => {
    if (!hasFolders) return t.skip('the core has no folder transfers yet');
    await select('local', 'bulk', 'after.txt');
    await view().getByRole('button', { name: 'Upload selected to the VM' }).click();
    const bar = view().getByTestId('transfer-bar');
    await bar.filter({ hasText: 'of 200 files' }).waitFor();
    await bar.getByRole('button', { name: 'Cancel transfer' }).click();
    await toast(/^Cancelled — 1 folder/).waitFor();
    const rows = view().getByTestId('transfer-queue').locator('.z-fq-row');
    const last = await rows.evaluateAll((els) => els.slice(-2).map((e) => e.dataset.state));
    assert.deepEqual(last, ['cancelled', 'cancelled']);
  });

  it('browses both sides together into a folder both have', async () => {
    await view().getByRole('button', { name: 'Browse both sides together' }).click();
    await row('local', 'logs').dblclick();
    await row('local', 'local.log').waitFor();
    await row('remote', 'app.log').waitFor();
    await pane('local').getByRole('button', { name: /: parent directory$/ }).click();
    await row('remote', 'hello.txt').waitFor();
    await row('local', 'up.txt').waitFor();
    await view().getByRole('button', { name: 'Browse both sides together' }).click();
  });

  it('drags the selection to the other pane; cancelling the question queues nothing', async () => {
    await select('local', 'up.txt');
    const queued = await view().getByTestId('transfer-queue').locator('.z-fq-count').textContent();
    const from = await row('local', 'up.txt').boundingBox();
    const to = await pane('remote').getByTestId('file-list').boundingBox();
    await page.mouse.move(from.x + 30, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 33, from.y + 12);
    assert.equal(await view().getByTestId('drag-indicator').count(), 0, 'no drag before 5 px');
    await page.mouse.move(to.x + 100, to.y + 200, { steps: 5 });
    assert.equal(await view().getByTestId('drag-indicator').textContent(), '1 item → box');
    await page.mouse.up();
    assert.equal(await dialog().getByRole('heading').textContent(), 'Replace file?');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await view().getByTestId('transfer-queue').locator('.z-fq-count').textContent(), queued);
  });

  it('renames, changes a mode, and deletes a link and a tree', async () => {
    await row('remote', 'hello.txt').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await dialog().getByRole('textbox').fill('hi.txt');
    await dialog().getByRole('textbox').press('Enter');
    await toast('Renamed to "hi.txt"').waitFor();
    assert.ok(existsSync(join(remote, 'hi.txt')));

    await row('remote', 'hi.txt').hover();
    await row('remote', 'hi.txt').getByRole('button', { name: 'Properties' }).click();
    await dialog().getByTestId('properties').waitFor();
    await dialog().getByPlaceholder('0644').fill('755');
    await dialog().getByRole('button', { name: 'Apply' }).click();
    await toast('hi.txt is now 0755').waitFor();
    assert.equal(statSync(join(remote, 'hi.txt')).mode & 0o7777, 0o755);

    await row('remote', 'link-to-tree').hover();
    await row('remote', 'link-to-tree').getByRole('button', { name: 'Delete' }).click();
    assert.equal(await dialog().getByRole('heading').textContent(), 'Delete symlink');
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await toast('Deleted link-to-tree').waitFor();
    assert.ok(existsSync(join(remote, 'tree/a/b/3')), 'the link went, not what it points to');

    await row('remote', 'tree').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete folder…' }).click();
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await toast('Deleted tree (3 files and 3 folders)').waitFor();
    assert.equal(existsSync(join(remote, 'tree')), false);
  });

  it('edits a file through a local copy and uploads it back when it changed', async () => {
    await row('remote', 'notes.txt').hover();
    await row('remote', 'notes.txt').getByRole('button', { name: 'Edit' }).click();
    await toast('Editing notes.txt').waitFor();
    await view().getByTestId('edit-strip').waitFor();
    await row('remote', 'notes.txt').hover();
    await row('remote', 'notes.txt').getByRole('button', { name: 'Edit' }).click();
    await toast('notes.txt is already open for editing').waitFor();
    // The test opener wrote over the copy as an editor's save would.
    await dialog().getByRole('heading', { name: 'notes.txt changed' }).waitFor({ timeout: 60000 });
    await dialog().getByRole('button', { name: 'Upload' }).click();
    await until(() => readFileSync(join(remote, 'notes.txt'), 'utf8') === EDITED, 'the edited copy uploaded');
    await view().getByRole('button', { name: 'Stop editing notes.txt' }).click();
    await view().getByTestId('edit-strip').waitFor({ state: 'detached' });
  });

  it('uploads a file dropped from the desktop onto the shown tab', async () => {
    relay.injectDrop([join(local, 'dropped.txt')]);
    await toast('1 file uploaded').first().waitFor();
    await until(() => existsSync(join(remote, 'dropped.txt')), 'the dropped file uploaded');
    await page.screenshot({ path: join(shots, 'files-light.png') });
    assert.deepEqual(errors, []);
  });
});
