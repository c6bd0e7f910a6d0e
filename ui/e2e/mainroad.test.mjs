// End-to-end: the main road through the page — projects in the sidebar, machines with their
// credentials, a terminal on the loopback sshd (typing, resize, exit and reconnect, a changed
// host key), and the import of hosts from an OpenSSH client configuration — against the real
// headless core through the relay harness.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSWORD, PrivateSshd, freePort, launchBrowser, missingService, relayPath, shots, skipFor } from './support.mjs';

const env = process.env;
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH || !env.ZORVA_SSH_PASSWORD_BASH) &&
    'the loopback sshd is not running (ZORVA_SSHD_PORT unset)',
);
const skip = skipFor(missing);

describe('sidebar, machine dialogs and terminal', { skip }, () => {
  let relay;
  let browser;
  let context;
  let page;
  let dataDir;
  let home;
  const errors = [];

  before(async () => {
    if (missing) throw new Error(missing);
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-road-'));
    // The core reads the default OpenSSH configuration from here: none at first.
    home = join(dataDir, 'home');
    mkdirSync(home);
    mkdirSync(shots, { recursive: true });
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env: { ...env, HOME: home }, distDir: env.ZORVA_UI_DIST });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    browser = await launchBrowser();
    context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1280, height: 800 } });
    // No first-run guide and no hint panel in the way of the terminal text.
    await context.addInitScript(() => {
      localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true }, version: 8 }));
    });
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(relay.url);
    await page.getByTestId('sidebar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  const sidebar = () => page.getByTestId('sidebar');
  const project = (name) => sidebar().getByTestId('project').filter({ has: page.locator('.z-sb-pname', { hasText: name }) });
  const toast = (text) => page.getByRole('status').filter({ hasText: text });
  const dialog = () => page.getByRole('dialog');
  const shownTerminal = () => page.locator('.z-tabpane:not([hidden]) [data-testid="terminal-tab"]');
  const screenText = async () =>
    (await shownTerminal().locator('.xterm-rows').innerText())
      .replace(/\u00a0/g, ' ')
      .split('\n')
      .map((l) => l.trimEnd())
      .join('\n');
  const waitForScreen = async (re, what) => {
    for (let i = 0; i < 600; i++) {
      const text = await screenText();
      if (re.test(text)) return text;
      await page.waitForTimeout(100);
    }
    assert.fail(`${what}: the terminal never showed ${re}; it shows:\n${await screenText()}`);
  };
  const typeInTerminal = async (text) => {
    await shownTerminal().locator('.xterm').click();
    await page.keyboard.type(text);
  };
  const newProject = async (name) => {
    const first = sidebar().getByRole('button', { name: 'Create your first project' });
    if (await first.count()) await first.click();
    else await sidebar().getByRole('button', { name: 'New project' }).click();
    const form = sidebar().getByTestId('new-project-form');
    await form.getByPlaceholder('Project / client name').fill(name);
    await form.getByPlaceholder('Project / client name').press('Enter');
    await project(name).waitFor();
  };
  const openAddVm = async (projectName) => {
    const row = project(projectName).locator('.z-sb-prow');
    await row.hover();
    await row.getByRole('button', { name: 'Add VM' }).click();
    return page.getByTestId('add-vm');
  };

  it('creates, renames and deletes a project, ignoring a blank name', async () => {
    await sidebar().getByText('No projects yet.').waitFor();
    await newProject('Scratch');
    // A blank name is ignored without a message.
    await sidebar().getByRole('button', { name: 'New project' }).click();
    await sidebar().getByPlaceholder('Project / client name').fill('   ');
    await sidebar().getByPlaceholder('Project / client name').press('Enter');
    await sidebar().getByPlaceholder('Project / client name').press('Escape');
    assert.equal(await sidebar().getByTestId('project').count(), 1);

    const row = project('Scratch').locator('.z-sb-prow');
    await row.hover();
    await row.getByRole('button', { name: 'Edit project' }).click();
    const form = sidebar().getByTestId('edit-project-form');
    await form.getByRole('textbox').fill('Scratch <b>renamed</b>');
    await form.getByRole('button', { name: 'Colour #ec4899' }).click();
    await form.getByRole('button', { name: 'Save' }).click();
    // Names are shown as text, never as markup.
    await project('Scratch <b>renamed</b>').waitFor();
    const projects = await relay.invoke('list_projects');
    assert.deepEqual(projects.map((p) => [p.name, p.color]), [['Scratch <b>renamed</b>', '#ec4899']]);

    const renamed = project('Scratch <b>renamed</b>').locator('.z-sb-prow');
    await renamed.hover();
    await renamed.getByRole('button', { name: 'Delete project' }).click();
    assert.equal(
      await dialog().locator('.z-confirm-message').textContent(),
      'Delete "Scratch <b>renamed</b>" and all of its VMs, including every stored credential? This cannot be undone.',
    );
    await dialog().getByRole('button', { name: 'Delete project' }).click();
    await toast('Project "Scratch <b>renamed</b>" deleted').waitFor();
    await sidebar().getByText('No projects yet.').waitFor();
    assert.deepEqual(await relay.invoke('list_projects'), []);
  });

  it('adds machines with a password and with a protected key; the core refusals show in the dialog', async () => {
    await newProject('Lab');
    let add = await openAddVm('Lab');
    await add.getByLabel('Name').fill('shell-pw');
    await add.getByLabel('Host / IP').fill('127.0.0.1');
    await add.getByLabel('Port').fill('');
    await add.getByRole('button', { name: 'Add VM' }).click();
    assert.equal(await add.getByRole('alert').textContent(), 'port must be between 1 and 65535');
    assert.deepEqual(await relay.invoke('list_vms', { projectId: (await relay.invoke('list_projects'))[0].id }), []);

    await add.getByLabel('Port').fill(String(env.ZORVA_SSHD_PORT));
    await add.getByLabel('Tags (comma-separated, optional)').fill(' e2e , ,loopback,');
    await add.getByPlaceholder('Username (e.g. root)').fill(` ${env.ZORVA_SSH_USER_BASH} `);
    await add.getByPlaceholder('Password').fill(env.ZORVA_SSH_PASSWORD_BASH);
    await add.getByRole('button', { name: 'Add VM' }).click();
    await toast('VM "shell-pw" added').waitFor();
    await add.waitFor({ state: 'detached' });
    const row = sidebar().getByTestId('vm-row').filter({ hasText: 'shell-pw' });
    // The new machine's row takes the focus the dialog had.
    assert.equal(await row.evaluate((el) => el === document.activeElement), true);
    assert.equal(await row.locator('.z-sb-vaddr').textContent(), `127.0.0.1:${env.ZORVA_SSHD_PORT} · e2e, loopback`);

    const pid = (await relay.invoke('list_projects'))[0].id;
    const [vm] = await relay.invoke('list_vms', { projectId: pid });
    assert.deepEqual(vm.tags, ['e2e', 'loopback']);
    const creds = await relay.invoke('list_credentials', { vmId: vm.id });
    assert.deepEqual(creds.map((c) => [c.username, c.secret_type]), [[env.ZORVA_SSH_USER_BASH, 'password']]);

    add = await openAddVm('Lab');
    await add.getByLabel('Name').fill('shell-key');
    await add.getByLabel('Host / IP').fill('127.0.0.1');
    await add.getByLabel('Port').fill(String(env.ZORVA_SSHD_PORT));
    await add.getByPlaceholder('Username (e.g. root)').fill(env.ZORVA_SSH_USER_BASH);
    await add.getByRole('combobox').selectOption('ssh_key');
    // Dark theme: the select is drawn in the theme's field colours, not the toolkit's light box.
    const look = await add.getByRole('combobox').evaluate((el) => {
      const s = getComputedStyle(el);
      return [s.backgroundColor, s.color, getComputedStyle(document.documentElement).colorScheme];
    });
    assert.deepEqual(look, ['rgb(30, 41, 59)', 'rgb(241, 245, 249)', 'dark']);
    await page.screenshot({ path: join(shots, 'add-vm-dark.png') });
    await add.getByPlaceholder('Private key (PEM/OpenSSH)').fill(readFileSync(env.ZORVA_SSH_KEY_ED25519_ENC, 'utf8'));
    await add.getByPlaceholder('Key passphrase (leave empty if the key has none)').fill(env.ZORVA_SSH_KEY_PASSPHRASE);
    await add.getByRole('button', { name: 'Add VM' }).click();
    await toast('VM "shell-key" added').waitFor();
    const vms = await relay.invoke('list_vms', { projectId: pid });
    const keyVm = vms.find((v) => v.name === 'shell-key');
    const keyCreds = await relay.invoke('list_credentials', { vmId: keyVm.id });
    assert.deepEqual(keyCreds.map((c) => c.secret_type), ['ssh_key']);
  });

  it('opens a terminal, echoes typed input, follows a resize, and reconnects after exit', async () => {
    await sidebar().getByTestId('vm-row').filter({ hasText: 'shell-pw' }).click();
    await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    await waitForScreen(/Connecting as /, 'connect line');
    await typeInTerminal('echo he""llo\n');
    await waitForScreen(/^hello$/m, 'echo');

    await typeInTerminal('echo S1:$(stty size)\n');
    const before = (await waitForScreen(/^S1:\d+ \d+$/m, 'stty size')).match(/^S1:(\d+) (\d+)$/m);
    await page.setViewportSize({ width: 1000, height: 600 });
    // The new size reaches the server a little later: ask again until it shows (or a minute).
    let afterSize;
    for (let i = 0; i < 120; i++) {
      await typeInTerminal(`echo S2${i}:$(stty size)\n`);
      const re = new RegExp(`^S2${i}:(\\d+) (\\d+)$`, 'm');
      afterSize = (await waitForScreen(re, 'stty size after resize')).match(re);
      if (Number(afterSize[1]) < Number(before[1]) && Number(afterSize[2]) < Number(before[2])) break;
      await page.waitForTimeout(500);
    }
    assert.ok(Number(afterSize[1]) < Number(before[1]) && Number(afterSize[2]) < Number(before[2]), `${before[0]} → ${afterSize[0]}`);
    await page.setViewportSize({ width: 1280, height: 800 });

    await page.screenshot({ path: join(shots, 'terminal-dark.png') });
    // Below the last row the host shows the terminal's own background, not a black band.
    assert.equal(await shownTerminal().locator('.xterm-viewport').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(15, 23, 42)');
    // The shortcuts dialog opened from the terminal gives the keys back to the terminal.
    await shownTerminal().getByRole('button', { name: 'Keyboard shortcuts' }).click();
    await dialog().waitFor();
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')), true);
    await typeInTerminal('exit\n');
    const overlay = shownTerminal().getByTestId('reconnect-overlay');
    await overlay.getByText('Session ended').waitFor();
    await overlay.getByRole('button', { name: 'Reconnect' }).click();
    await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    await typeInTerminal('clear; echo again-$((6*7))\n');
    await waitForScreen(/^again-42$/m, 'echo after reconnect');
  });

  it('copies a selection to the clipboard and pastes it with Ctrl+Shift+V', async () => {
    relay.clipboard.text = 'echo pas""ted\n';
    await shownTerminal().locator('.xterm').click();
    await page.keyboard.press('Control+Shift+V');
    await waitForScreen(/^pasted$/m, 'paste');
    relay.clipboard.text = '';
    const box = await shownTerminal().locator('.xterm-rows').evaluate((rows) => {
      const row = [...rows.children].reverse().find((r) => r.textContent.replace(/\u00a0/g, ' ').trim() === 'pasted');
      const r = row.getBoundingClientRect();
      return { x: r.left + 12, y: r.top + r.height / 2 };
    });
    await page.mouse.dblclick(box.x, box.y);
    for (let i = 0; i < 1200 && relay.clipboard.text === ''; i++) await page.waitForTimeout(50);
    assert.equal(relay.clipboard.text, 'pasted');
  });

  it('connects with a pass-phrase protected key and asks with the plural count before locking', async () => {
    await sidebar().getByTestId('vm-row').filter({ hasText: 'shell-key' }).click();
    await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
    await typeInTerminal('echo key-$((1+1))\n');
    await waitForScreen(/^key-2$/m, 'echo over the key login');

    // A second terminal on the same machine makes three open tabs.
    await sidebar().getByTestId('vm-row').filter({ hasText: 'shell-key' }).click();
    assert.equal(await page.getByRole('tab').count(), 3);
    await sidebar().getByRole('button', { name: 'Lock vault' }).click();
    assert.equal(
      await dialog().locator('.z-confirm-message').textContent(),
      'This closes 3 open sessions and stops background monitoring until you unlock again.',
    );
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.getByRole('tab').count(), 3);
  });

  const noPrivateSshd =
    process.getuid?.() !== 0 ? 'a private sshd needs root' : !env.ZORVA_SSHD_DIR ? 'ZORVA_SSHD_DIR unset' : false;
  it('shows a changed host key with both fingerprints and connects once it is trusted', { skip: noPrivateSshd }, async () => {
    const sshd = new PrivateSshd(mkdtempSync(join(dataDir, 'sshd-')), { keyPerStart: true });
    try {
      const port = await freePort();
      await sshd.start(port);
      const [p] = await relay.invoke('list_projects');
      const vm = await relay.invoke('create_vm', { projectId: p.id, name: 'rebuilt', host: '127.0.0.1', port, protocol: 'ssh', tags: [] });
      await relay.invoke('add_credential', {
        vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
      });
      await project('Lab').locator('.z-sb-prow').click(); // collapse
      await project('Lab').locator('.z-sb-prow').click(); // expand: reloads the list
      await sidebar().getByTestId('vm-row').filter({ hasText: 'rebuilt' }).click();
      await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
      await typeInTerminal('exit\n');
      await shownTerminal().getByText('Session ended').waitFor();

      await sshd.stop();
      const fingerprint = (await sshd.start(port)).split(' ')[1];
      await shownTerminal().getByRole('button', { name: 'Reconnect' }).click();
      const panel = shownTerminal().getByTestId('host-key-panel');
      await panel.waitFor({ timeout: 60000 });
      await panel.getByText("This server's host key has changed").waitFor();
      await shownTerminal().getByTestId('reconnect-overlay').getByText('Connection failed').waitFor();
      const text = await panel.textContent();
      assert.ok(text.includes(fingerprint), `the presented fingerprint ${fingerprint} is shown: ${text}`);
      assert.ok(!text.includes('unreadable') && !text.includes('unknown'), text);
      await page.screenshot({ path: join(shots, 'terminal-host-key.png') });

      await panel.getByRole('button', { name: 'I verified it — trust the new key' }).click();
      await shownTerminal().and(page.locator('[data-status="connected"]')).waitFor({ timeout: 60000 });
      assert.equal(await shownTerminal().getByTestId('host-key-panel').count(), 0);
    } finally {
      await sshd.stop();
    }
  });

  it('imports two hosts from an OpenSSH configuration, skipping wildcards and hosts already present', async () => {
    const config = join(dataDir, 'ssh_config');
    writeFileSync(
      config,
      [
        'Host *',
        '  ServerAliveInterval 30',
        'Match host nowhere',
        '  User nobody',
        'Host present',
        '  HostName 127.0.0.1',
        `  Port ${env.ZORVA_SSHD_PORT}`,
        'Host alpha',
        '  HostName 127.0.0.2',
        '  User deploy',
        'Host beta',
        '  HostName 127.0.0.3',
        '  Port 2222',
        '  IdentityFile ~/.ssh/beta_key',
        '',
      ].join('\n'),
    );
    await sidebar().getByRole('button', { name: 'Import from SSH config' }).click();
    const panel = page.getByTestId('import-ssh-config');
    // No configuration in the core's home: the read fails and says where it looked.
    await panel.getByRole('alert').waitFor();
    assert.match(await panel.getByRole('alert').textContent(), /^could not read /);
    const reread = panel.getByRole('button', { name: 'Re-read' });
    const before = await reread.boundingBox();
    // A path under the home folder may be typed with ~/; Enter reads it.
    writeFileSync(join(home, 'other_config'), readFileSync(config));
    await panel.getByPlaceholder('~/.ssh/config').fill('~/other_config');
    await panel.getByPlaceholder('~/.ssh/config').press('Enter');
    const rows = panel.getByTestId('import-host');
    await rows.first().waitFor();
    assert.deepEqual(await reread.boundingBox(), before, 'the Re-read button stays where it was');
    await panel.getByPlaceholder('~/.ssh/config').fill(config);
    await reread.click();
    await panel.getByText('present').first().waitFor();
    const controls = await panel.evaluate((el) => [el.querySelector('select'), el.querySelector('input[type=checkbox]')].map((c) => getComputedStyle(c).backgroundColor));
    assert.deepEqual(controls, ['rgb(30, 41, 59)', 'rgb(30, 41, 59)'], 'the Into select and an unticked box in the dark field colour');
    await page.screenshot({ path: join(shots, 'import-dark.png') });
    assert.deepEqual(await rows.locator('.z-import-alias').allTextContents(), ['present already in this project', 'alpha', 'beta']);
    assert.deepEqual(await rows.locator('.z-import-addr').allTextContents(), [
      `127.0.0.1:${env.ZORVA_SSHD_PORT}`, '127.0.0.2:22 · user deploy', '127.0.0.3:2222 · key ~/.ssh/beta_key',
    ]);
    assert.deepEqual(await rows.locator('input').evaluateAll((els) => els.map((e) => e.checked)), [false, true, true]);
    // Escape leaves the panel open.
    await page.keyboard.press('Escape');
    await panel.getByRole('button', { name: 'Import 2' }).click();
    await panel.getByText('Imported 2 hosts.').waitFor();
    const [p] = await relay.invoke('list_projects');
    const names = (await relay.invoke('list_vms', { projectId: p.id })).map((v) => `${v.name}@${v.host}:${v.port}`);
    assert.ok(names.includes('alpha@127.0.0.2:22') && names.includes('beta@127.0.0.3:2222'), names.join(' '));
    await panel.getByRole('button', { name: 'Done' }).click();
    await panel.waitFor({ state: 'detached' });
    await sidebar().getByTestId('vm-row').filter({ hasText: 'beta' }).waitFor();
  });

  it('filters machines by tag and deletes one from its menu', async () => {
    const box = sidebar().getByLabel('Filter projects and VMs');
    await box.fill('loopback');
    // The filter applies after a short pause in typing.
    await page
      .waitForFunction(() => [...document.querySelectorAll('.z-sb-vname')].map((e) => e.textContent).join('|') === 'shell-pw')
      .catch(() => {});
    assert.deepEqual(await sidebar().locator('.z-sb-vname').allTextContents(), ['shell-pw']);
    await box.fill('no-such-machine');
    await sidebar().getByText('Nothing matches “no-such-machine”.').waitFor();
    await sidebar().getByRole('button', { name: 'Clear filter' }).click();

    const row = sidebar().getByTestId('vm-row').filter({ hasText: 'alpha' });
    await row.hover();
    const more = row.getByRole('button', { name: 'More actions' });
    await more.click();
    // The arrow keys move through the menu; Escape gives the focus back to its button.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Manage credentials');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    assert.equal(await more.evaluate((el) => el === document.activeElement), true);
    await more.click();
    // Not the first (focused) item: pressing it must not close the menu before the click.
    await page.getByRole('menuitem', { name: 'Delete VM' }).click();
    assert.equal(
      await dialog().locator('.z-confirm-message').textContent(),
      'Delete "alpha" (127.0.0.2) and all of its stored credentials? Open sessions stay connected until closed.',
    );
    await dialog().getByRole('button', { name: 'Delete VM' }).click();
    await toast('VM "alpha" deleted').waitFor();
    await row.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  });
});
