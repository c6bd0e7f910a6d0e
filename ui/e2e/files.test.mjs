// End-to-end: the file browser tab on the loopback sshd through the relay harness — browse both
// sides, upload and download files and folders with the overwrite question, cancel a large
// transfer, rename, change a mode, delete a link and a tree, edit a file through a local copy,
// refuse a name that cannot be a local file name, and take a drop from the desktop; then, on a
// private sshd under a long machine name, row names beside their buttons, the pointer held still
// across a relisting and a scroll, and a server that goes away and comes back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PASSWORD, PrivateSshd, catalogue, freePort, launchBrowser, missingService, relayPath, shots, skipFor, transitionsDone,
} from './support.mjs';

const env = process.env;
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH || !env.ZORVA_SSH_PASSWORD_BASH || !env.ZORVA_SSHD_DIR) &&
    'the loopback sshd is not running (ZORVA_SSHD_PORT or ZORVA_SSHD_DIR unset)',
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
  let sshd;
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
    await sshd?.stop();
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
    // The toasts stand above the transfer bar and the queue, so they never cover Cancel.
    const toastsBottom = await page.locator('.z-toasts').evaluate((e) => e.getBoundingClientRect().bottom);
    const dockTop = await view().locator('.z-sftp-dock').evaluate((e) => e.getBoundingClientRect().top);
    assert.ok(toastsBottom <= dockTop, `toasts end at ${toastsBottom}, the dock starts at ${dockTop}`);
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

  // ---- A machine with a long name on a private sshd, in a window of 1280 x 800.
  const LONG = 'db-replica-01.production.eu-west-1.example.internal';
  let rows;
  let shownLang = 'en';
  /** Language and theme through the settings dialog, in the page as it is. */
  const look = async (lang, theme) => {
    await page.getByTestId('sidebar').getByRole('button', { name: catalogue(shownLang, 'sidebar').toolbar.settings, exact: true }).click();
    await page.locator('#set-theme').selectOption(theme);
    await page.locator('#set-lang').selectOption(lang);
    await page.keyboard.press('Escape');
    await page.locator('#set-lang').waitFor({ state: 'detached' });
    await pane('local').locator('.z-fp-title').filter({ hasText: catalogue(lang, 'sftpView').panes.thisPc }).waitFor();
    await page.waitForFunction((want) => document.documentElement.dataset.theme === want, theme);
    // Colours ease to the new theme: shots wait until they are there.
    await transitionsDone(page);
    shownLang = lang;
  };
  const LOOKS = [['en', 'light'], ['en', 'dark'], ['ja', 'light'], ['ja', 'dark'], ['fr', 'light'], ['fr', 'dark']];
  /** Where a row's name text ends, whether it is cut, and where its shown buttons begin. */
  const nameAndButtons = (name) =>
    row('remote', name).evaluate((r) => {
      const text = r.querySelector('.z-fp-text');
      const buttons = [...r.querySelectorAll('.z-fp-actions button')].filter((b) => getComputedStyle(b.querySelector('.z-icon')).visibility === 'visible');
      return {
        cut: text.scrollWidth > text.clientWidth,
        textLeft: text.getBoundingClientRect().left,
        textRight: text.getBoundingClientRect().right,
        paneLeft: r.closest('[data-testid="file-list"]').getBoundingClientRect().left,
        buttonsLeft: Math.min(...buttons.map((b) => b.getBoundingClientRect().left)),
        shown: buttons.length,
      };
    });

  const sidebarWidth = () => page.getByTestId('sidebar').evaluate((e) => e.getBoundingClientRect().width);
  /** Drags the sidebar's edge by `dx`. */
  const dragSidebar = async (dx) => {
    const box = await page.locator('.z-sb-handle').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
  };
  /** In a narrow pane: notes-01.txt under the pointer shows its buttons whole inside the list and
   *  clear of its date; notes-02.txt, focused by the keys, shows its cut name whole in its tip. */
  const narrowRow = async () => {
    await row('remote', 'notes-01.txt').hover({ position: { x: 14, y: 13 } });
    await pane('remote').locator('.z-fp-hover[data-name="notes-01.txt"]').waitFor();
    const at = await row('remote', 'notes-01.txt').evaluate((r) => {
      const list = r.closest('[data-testid="file-list"]');
      const box = list.getBoundingClientRect();
      const buttons = [...r.querySelectorAll('.z-fp-actions button')].map((b) => b.getBoundingClientRect());
      const date = r.querySelector('.z-fp-c-mod').getBoundingClientRect();
      const perms = r.querySelector('.z-fp-c-perm').getBoundingClientRect();
      return {
        buttons: buttons.length,
        inside: buttons.every((b) => b.left >= box.left && b.right <= box.left + list.clientWidth),
        dateClear: date.width > 0 && date.right <= Math.min(...buttons.map((b) => b.left)),
        permsInside: perms.right <= box.left + list.clientWidth,
      };
    });
    assert.deepEqual(at, { buttons: 4, inside: true, dateClear: true, permsInside: true });
    await pane('remote').getByTestId('file-list').focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowDown');
    await pane('remote').locator('.z-fp-focus[data-name="notes-02.txt"]').waitFor();
    assert.ok((await nameAndButtons('notes-02.txt')).cut, 'the focused name is cut');
    await page.waitForFunction(() => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent.startsWith('notes-02.txt\n')));
  };

  it('shows the whole name of the row under the pointer and of the focused row beside their buttons, and cuts a long machine title before the filter', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    rows = join(remote, 'rows');
    mkdirSync(rows);
    for (let i = 1; i <= 60; i++) writeFileSync(join(rows, `notes-${String(i).padStart(2, '0')}.txt`), `${i}\n`);
    giveToUser(rows);
    sshd = new PrivateSshd(mkdtempSync(join(dataDir, 'sshd-')), { endSessions: true });
    await sshd.start(await freePort());
    const [p] = await relay.invoke('list_projects');
    const vm = await relay.invoke('create_vm', { projectId: p.id, name: LONG, host: '127.0.0.1', port: sshd.port, protocol: 'ssh', tags: [] });
    await relay.invoke('add_credential', {
      vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
    });
    await page.locator('.z-sb-prow').filter({ hasText: 'Files' }).click(); // collapse
    await page.locator('.z-sb-prow').filter({ hasText: 'Files' }).click(); // expand: reloads the list
    const vmRow = page.getByTestId('vm-row').filter({ hasText: LONG });
    await vmRow.hover();
    await vmRow.getByRole('button', { name: 'Browse files (SFTP)' }).click();
    await view().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    await pane('remote').locator('.z-fp-title').filter({ hasText: LONG }).waitFor();
    await go('remote', rows);
    await row('remote', 'notes-01.txt').waitFor();

    // The row under the pointer, and a row that keys act on (F2, F8) with the pointer elsewhere.
    await row('remote', 'notes-01.txt').hover({ position: { x: 14, y: 13 } });
    await pane('remote').getByTestId('file-list').focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await pane('remote').locator('.z-fp-focus[data-name="notes-02.txt"]').waitFor();
    for (const name of ['notes-01.txt', 'notes-02.txt']) {
      const at = await nameAndButtons(name);
      assert.ok(at.shown >= 3 && !at.cut && at.textRight <= at.buttonsLeft, `${name}: ${JSON.stringify(at)}`);
    }
    // The title gives way, not the filter; the whole name is the title's tooltip.
    const head = await pane('remote').evaluate((p) => ({
      filter: p.querySelector('.z-fp-filter').getBoundingClientRect().width,
      cut: p.querySelector('.z-fp-title').scrollWidth > p.querySelector('.z-fp-title').clientWidth,
      tip: p.querySelector('.z-fp-title').title,
    }));
    assert.ok(head.filter >= 90, `the filter keeps its room: ${head.filter} px`);
    assert.deepEqual([head.cut, head.tip], [true, LONG]);
    // In a window of 1024 x 640 both titles and both filters keep some room, and no tool is pushed out.
    await page.setViewportSize({ width: 1024, height: 640 });
    const narrow = await view().evaluate((v) =>
      [...v.querySelectorAll('.z-fp-toolbar')].map((tb) => ({
        title: tb.querySelector('.z-fp-titles').getBoundingClientRect().width,
        filter: tb.querySelector('.z-fp-filter').getBoundingClientRect().width,
        over: tb.scrollWidth > tb.clientWidth,
      })),
    );
    for (const n of narrow) assert.ok(n.title >= 40 && n.filter >= 50 && !n.over, JSON.stringify(narrow));
    // There the hovered row's buttons stand whole inside the list, over Perms, and leave the
    // Modified date beside them readable; the focused row's cut name is read by keyboard, in its tip.
    await narrowRow();
    for (const [lang, theme] of [['ja', 'dark'], ['fr', 'light']]) {
      await look(lang, theme);
      await narrowRow();
      await page.screenshot({ path: join(shots, `files-narrow-${lang}-${theme}.png`) });
    }
    await look('en', 'light');
    // With the sidebar at its widest the columns left are still wider than the pane, and nothing
    // scrolls sideways: the last column's header reached by the keyboard leaves the pane where it
    // is, and the rows' last cells are cut at the row's end (a list scrolled sideways leaves its
    // header behind, and both hide the names of the rows the keys act on).
    const sidebarWas = await sidebarWidth();
    await dragSidebar(400);
    const perms = pane('remote').locator('.z-fp-head button').last();
    await perms.focus();
    const lastHead = await perms.evaluate((b) => ({ pane: b.closest('[data-testid="file-pane"]').scrollLeft, beyond: b.getBoundingClientRect().right > b.closest('[data-testid="file-pane"]').getBoundingClientRect().right }));
    assert.deepEqual(lastHead, { pane: 0, beyond: true });
    await page.keyboard.press('Tab');
    await pane('remote').locator('.z-fp-focus[data-name="notes-02.txt"]').waitFor();
    const sideways = await pane('remote').evaluate((p) => {
      const list = p.querySelector('[data-testid="file-list"]');
      return { pane: p.scrollLeft, list: list.scrollLeft, wider: list.scrollWidth > list.clientWidth };
    });
    assert.deepEqual(sideways, { pane: 0, list: 0, wider: false });
    const narrowName = await nameAndButtons('notes-02.txt');
    assert.ok(narrowName.shown >= 3 && narrowName.textRight <= narrowName.buttonsLeft && narrowName.textLeft >= narrowName.paneLeft, JSON.stringify(narrowName));
    await dragSidebar(sidebarWas - (await sidebarWidth()));
    await page.setViewportSize({ width: 1280, height: 800 });

    for (const [lang, theme] of LOOKS) {
      await look(lang, theme);
      await row('remote', 'notes-01.txt').hover({ position: { x: 14, y: 13 } });
      await pane('remote').screenshot({ path: join(shots, `item2-rownames-${lang}-${theme}.png`) });
      await pane('remote').locator('.z-fp-toolbar').screenshot({ path: join(shots, `item6-longtitle-${lang}-${theme}.png`) });
    }
    await look('en', 'light');
  });

  it('keeps the buttons and tip with the row under a still pointer across a relisting and a scroll; a click there acts on that row', async () => {
    const list = pane('remote').getByTestId('file-list');
    const tooltip = page.getByRole('tooltip');
    // Rows showing their buttons for the pointer (the focused row shows them for the keys).
    const hovered = () =>
      pane('remote')
        .locator('[data-testid="file-row"]:not(.z-fp-focus)')
        .evaluateAll((els) => els.filter((e) => [...e.querySelectorAll('.z-fp-actions .z-icon')].some((i) => getComputedStyle(i).visibility === 'visible')).map((e) => e.dataset.name));
    /** The row and button the engine finds under the pointer. */
    const under = (x, y) =>
      page.evaluate(([x, y]) => {
        const el = document.elementFromPoint(x, y);
        return { row: el?.closest('[data-testid="file-row"]')?.dataset.name ?? null, button: el?.closest('button')?.getAttribute('aria-label') ?? null };
      }, [x, y]);
    const question = async (name) => {
      assert.equal(await dialog().locator('.z-confirm-message').textContent(), `Delete "${name}" on the server? This cannot be undone.`);
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      await dialog().waitFor({ state: 'detached' });
    };

    // A fresh listing has no focused row.
    await go('remote', remote);
    await go('remote', rows);
    // The pointer on notes-03.txt's delete button, its tip shown.
    await row('remote', 'notes-03.txt').hover();
    const box = await row('remote', 'notes-03.txt').getByRole('button', { name: 'Delete' }).boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await tooltip.filter({ hasText: 'Delete' }).waitFor();
    await tooltip.evaluate((el) => (el.dataset.seen = 'notes-03'));

    // Relisted by key with a new first name: notes-02.txt is under the pointer now.
    writeFileSync(join(rows, 'notes-00.txt'), '0\n');
    giveToUser(join(rows, 'notes-00.txt'));
    await list.focus();
    await page.keyboard.press('Control+r');
    await row('remote', 'notes-00.txt').waitFor();
    await until(async () => JSON.stringify(await hovered()) === '["notes-02.txt"]', 'the hover on the row now under the pointer');
    assert.deepEqual(await under(x, y), { row: 'notes-02.txt', button: 'Delete' });
    await page.locator('[role="tooltip"][data-seen="notes-03"]').waitFor({ state: 'detached' });
    await tooltip.filter({ hasText: 'Delete' }).waitFor();
    await tooltip.evaluate((el) => (el.dataset.seen = 'notes-02'));
    await page.mouse.down();
    await page.mouse.up();
    await question('notes-02.txt');

    // Scrolled by the wheel under the same still pointer: five rows on. (The focus the question
    // gave back to notes-02.txt's button goes to the list, so only the pointer shows buttons.)
    await list.focus();
    await page.mouse.move(x, y);
    await page.mouse.wheel(0, 5 * 26);
    await until(async () => (await list.evaluate((el) => el.scrollTop)) === 5 * 26, 'the scroll');
    await until(async () => JSON.stringify(await hovered()) === '["notes-07.txt"]', 'the hover on the row scrolled under the pointer');
    assert.deepEqual(await under(x, y), { row: 'notes-07.txt', button: 'Delete' });
    await page.locator('[role="tooltip"][data-seen="notes-02"]').waitFor({ state: 'detached' });
    await page.mouse.down();
    await page.mouse.up();
    await question('notes-07.txt');
    await list.evaluate((el) => (el.scrollTop = 0));
  });

  it('shows a server that went away, and opens the session again in the same folders once it is back', async () => {
    const refresh = () => pane('remote').getByRole('button', { name: `${LONG}: refresh` });
    const crumbs = (side) => pane(side).locator('.z-fp-crumb').evaluateAll((els) => els.map((e) => e.textContent));
    await go('local', join(local, 'logs'));
    await sshd.stop();
    // Refreshed by key: the message, and the focus on Reconnect for the next key.
    await pane('remote').getByTestId('file-list').focus();
    await page.keyboard.press('Control+r');
    await pane('remote').getByText(`The connection to ${LONG} was lost. Reconnect to open it again in the same folders.`).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Reconnect');
    await view().and(page.locator('[data-status="closed"]')).waitFor();
    assert.match(await page.locator('.z-tab-active .z-tab-dot').getAttribute('style'), /surface-3/, 'the tab\'s dot is no longer green');
    assert.equal(await page.getByRole('status').filter({ hasText: /I\/O|ssh error|sftp error/ }).count(), 0, 'no raw failure');
    assert.deepEqual((await crumbs('remote')).slice(-2), ['remote', 'rows']);
    for (const [lang, theme] of LOOKS) {
      await look(lang, theme);
      await pane('remote').getByRole('button', { name: catalogue(lang, 'sftpView').panes.reconnect }).waitFor();
      await page.screenshot({ path: join(shots, `item5-lost-${lang}-${theme}.png`) });
    }
    await look('en', 'light');

    // Reconnect while it is still down: out of reach in the page's words, the core's as the detail.
    await pane('remote').getByRole('button', { name: 'Reconnect' }).click();
    const refused = pane('remote').getByRole('alert');
    await refused.getByText('connection failed: Connection refused').waitFor();
    assert.match(await refused.textContent(), new RegExp(`^Could not connect to ${LONG.replaceAll('.', '\\.')}\\. `));
    await view().and(page.locator('[data-status="error"]')).waitFor();

    // Back on the same port with the same key: Reconnect opens it in the folders shown.
    await sshd.start(sshd.port);
    await pane('remote').getByRole('button', { name: 'Reconnect' }).focus();
    await page.keyboard.press('Enter');
    await view().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    await row('remote', 'notes-00.txt').waitFor();
    // The keys go on in the list that came back.
    await page.keyboard.press('ArrowDown');
    await pane('remote').locator('.z-fp-focus[data-name="notes-00.txt"]').waitFor();
    assert.deepEqual((await crumbs('remote')).slice(-2), ['remote', 'rows']);
    assert.deepEqual((await crumbs('local')).slice(-1), ['logs']);
    writeFileSync(join(rows, 'after-reconnect.txt'), 'back\n');
    await refresh().click();
    await row('remote', 'after-reconnect.txt').waitFor();
    assert.deepEqual(errors, []);
  });
});
