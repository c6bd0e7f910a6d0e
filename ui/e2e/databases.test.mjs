// End-to-end: the databases tab against the real headless core, with PostgreSQL and Redis on
// loopback reached through the loopback sshd — detection and quick add, a target with a login,
// browsing with the preview notice and the remembered table, the console with history, a
// destructive question and CSV export, Redis as a flat list and text output, MariaDB with a
// login saved after a refused listing and a table filter that stays with its own database, and
// the console across a server that goes away and comes back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PASSWORD, PrivateSshd, catalogue, freePort, launchBrowser, missingService, relayPath, shots, skipFor, switchLanguage, transitionsDone,
} from './support.mjs';

const env = process.env;
const missing = missingService(
  !env.ZORVA_KEYRING && 'the keyring service is not running (ZORVA_KEYRING unset)',
  (!env.ZORVA_SSHD_PORT || !env.ZORVA_SSH_USER_BASH) && 'the loopback sshd is not running (ZORVA_SSHD_PORT unset)',
  !env.ZORVA_PG_PORT && 'PostgreSQL is not running (ZORVA_PG_PORT unset)',
  !env.ZORVA_REDIS_PORT && 'Redis is not running (ZORVA_REDIS_PORT unset)',
  !env.ZORVA_MYSQL_PORT && 'MariaDB is not running (ZORVA_MYSQL_PORT unset)',
);
const skip = skipFor(missing);
const noPrivateSshd = process.getuid?.() !== 0 ? 'a private sshd needs root' : !env.ZORVA_SSHD_DIR ? 'ZORVA_SSHD_DIR unset' : false;

describe('databases tab', { skip }, () => {
  let relay;
  let browser;
  let page;
  let dataDir;
  let lab;
  let bare;
  const errors = [];

  before(async () => {
    if (missing) throw new Error(missing);
    mkdirSync(shots, { recursive: true });
    dataDir = mkdtempSync(join(tmpdir(), 'zorva-e2e-db-'));
    const { start } = await import(relayPath);
    relay = await start({ dataDir, env, distDir: env.ZORVA_UI_DIST });
    await relay.invoke('vault_setup', { masterPassword: PASSWORD });
    const project = await relay.invoke('create_project', { name: 'Data', color: '#3b82f6' });
    const vm = (name) =>
      relay.invoke('create_vm', { projectId: project.id, name, host: '127.0.0.1', port: Number(env.ZORVA_SSHD_PORT), protocol: 'ssh', tags: [] });
    lab = await vm('lab');
    bare = await vm('bare');
    await relay.invoke('add_credential', {
      vmId: lab.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
    });
    browser = await launchBrowser();
    const context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1400, height: 900 } });
    await context.addInitScript(() => {
      if (!localStorage.getItem('zorva.settings'))
        localStorage.setItem('zorva.settings', JSON.stringify({ state: { onboardingDone: true, restoreTabs: 'never' }, version: 8 }));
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
    assert.deepEqual(errors, []);
  });

  const view = () => page.locator('.z-tabpane:not([hidden]) [data-testid="db-view"]');
  const dialog = () => page.getByRole('dialog');
  const toast = (text) => page.getByRole('status').filter({ hasText: text });
  const openDb = async (vmName) => {
    const row = page.getByTestId('vm-row').filter({ hasText: vmName });
    // The project's expansion is remembered across a reload; open it only when it is closed.
    const project = page.locator('[aria-expanded]', { has: page.locator('.z-sb-pname', { hasText: 'Data' }) });
    if ((await project.getAttribute('aria-expanded')) !== 'true') await project.click();
    await row.hover();
    await row.getByRole('button', { name: 'Databases' }).click();
    await view().getByRole('heading', { name: `${vmName} — Databases` }).waitFor();
  };
  const addThroughForm = async (engineLabel, name, port) => {
    await view().getByRole('button', { name: 'Add database engine' }).click();
    const form = dialog().getByTestId('add-target');
    await form.getByLabel('Engine').selectOption({ label: engineLabel });
    await form.getByLabel('Name').fill(name);
    await form.getByLabel('Port').fill(String(port));
    await form.getByRole('button', { name: 'Add', exact: true }).last().click();
    await dialog().waitFor({ state: 'detached' });
    await view().getByTestId('target-panel').locator('.z-db-target-name', { hasText: name }).waitFor();
  };
  const grid = () => view().locator('[data-testid="target-panel"] .z-db-toolpane:not([hidden])').getByRole('grid');

  it('without an SSH credential the add form is a warning and nothing can be scanned', async () => {
    await openDb('bare');
    await view().getByText('No database engines added for this VM yet.').waitFor();
    await view().getByRole('button', { name: 'Add one' }).click();
    await dialog().getByTestId('no-ssh-credential').waitFor();
    assert.equal(await dialog().getByRole('button', { name: 'Scan this VM' }).count(), 0);
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
  });

  it('a scan finds PostgreSQL and Redis; quick add keeps the dialog open and marks the entry added; remove', async () => {
    await openDb('lab');
    await view().getByRole('button', { name: 'Add database engine' }).click();
    await dialog().getByRole('button', { name: 'Scan this VM' }).click();
    const found = dialog().getByTestId('detected');
    const redis = found.locator('li[data-engine="redis"]');
    await redis.waitFor();
    await found.locator('li[data-engine="postgres"]').waitFor();
    await redis.getByRole('button', { name: 'Add', exact: true }).click();
    await redis.getByText('Added').waitFor();
    assert.equal(await dialog().count(), 1);
    const targets = await relay.invoke('dbops_list_targets', { vmId: lab.id });
    assert.deepEqual(targets.map((t) => [t.engine, t.name, t.host, t.port]), [['redis', 'redis', '127.0.0.1', 6379]]);
    await page.keyboard.press('Escape');
    await view().getByTestId('target-panel').waitFor();
    assert.equal(await view().getByRole('tablist', { name: 'Database engines on this VM' }).count(), 0);

    await view().locator('.z-db-remove-one').click();
    assert.match(await dialog().locator('.z-confirm-message').textContent(), /^Remove "redis" from this VM's Databases list\?/);
    await dialog().getByRole('button', { name: 'Remove' }).click();
    await view().getByText('No database engines added for this VM yet.').waitFor();
    assert.deepEqual(await relay.invoke('dbops_list_targets', { vmId: lab.id }), []);
  });

  it('PostgreSQL with a login: browse, preview notice, columns, and the tree width', async () => {
    await addThroughForm('PostgreSQL', 'pg', env.ZORVA_PG_PORT);
    const panel = view().getByTestId('target-panel');
    await panel.getByTestId('login-chip').filter({ hasText: 'No DB login' }).click();
    await dialog().getByLabel('Username (optional)').fill(env.ZORVA_PG_USER);
    await dialog().getByLabel('Password (optional)').fill(env.ZORVA_PG_PASSWORD);
    await dialog().getByRole('button', { name: 'Save credential' }).click();
    await dialog().getByTestId('login-chips').getByText(env.ZORVA_PG_USER).waitFor();
    await page.keyboard.press('Escape');
    await panel.getByTestId('login-chip').filter({ hasText: env.ZORVA_PG_USER }).waitFor();

    // The first showing listed without the login and was refused ("fe_sendauth: no password
    // supplied"); the saved login lists again by itself.
    const tree = panel.getByRole('tree', { name: 'Databases and tables' });
    const shop = tree.getByRole('treeitem').filter({ hasText: 'zorva_shop' }).first();
    await shop.locator('.z-db-node').click();
    await shop.getByRole('treeitem').filter({ hasText: /^public\.events$/ }).click();
    await panel.getByTestId('preview-notice').filter({ hasText: 'Showing the first 100 rows — use the query console for more or to filter.' }).waitFor();
    await panel.getByTestId('grid-footer').filter({ hasText: /^100 loaded rows · 2 columns/ }).waitFor();
    await panel.getByRole('combobox').selectOption('250');
    await panel.getByTestId('preview-notice').filter({ hasText: 'Showing the first 250 rows' }).waitFor();

    await panel.getByRole('tab', { name: 'Columns' }).click();
    const cols = panel.locator('table.z-db-cols');
    await cols.getByRole('cell', { name: 'kind' }).waitFor();
    assert.equal(await cols.locator('tr', { hasText: /^id/ }).getByText('NOT NULL').count(), 1);

    await panel.getByRole('button', { name: 'Detect version' }).click();
    await panel.getByTestId('target-address').filter({ hasText: /PostgreSQL|15\./ }).waitFor();

    const sep = panel.getByRole('separator', { name: 'Resize the database tree' });
    const box = await sep.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x - 600, box.y + 20, { steps: 4 });
    await page.mouse.up();
    assert.equal(Math.round((await panel.getByTestId('db-tree').boundingBox()).width), 160);
    const moved = await sep.boundingBox();
    await page.mouse.move(moved.x + 2, moved.y + 20);
    await page.mouse.down();
    await page.mouse.move(moved.x + 900, moved.y + 20, { steps: 4 });
    await page.mouse.up();
    assert.equal(Math.round((await panel.getByTestId('db-tree').boundingBox()).width), 480);

    // After a restart the width stays and the last table opens again with its data.
    await page.reload();
    await page.getByTestId('sidebar').waitFor();
    await openDb('lab');
    const again = view().getByTestId('target-panel');
    await again.getByRole('treeitem', { selected: true }).filter({ hasText: 'events' }).waitFor();
    await again.getByTestId('grid-footer').filter({ hasText: /^100 loaded rows/ }).waitFor();
    assert.equal(Math.round((await again.getByTestId('db-tree').boundingBox()).width), 480);
  });

  it('by keyboard alone: the browse tree, its filter, a long name, and the grid\'s menu', async () => {
    // A database of many tables, with a long, a Japanese and an accented name.
    const [pg] = await relay.invoke('dbops_list_targets', { vmId: lab.id });
    const sql = async (text, database = null) => {
      const sessionId = await relay.invoke('dbops_console_open', { targetId: pg.id });
      try {
        return await relay.invoke('dbops_console_query', { sessionId, database, sql: text });
      } finally {
        await relay.invoke('dbops_console_close', { sessionId });
      }
    };
    const long = 'archived_customer_invoices_with_payment_reconciliation_details';
    const names = [...Array.from({ length: 37 }, (_, i) => `item_${String(i + 1).padStart(2, '0')}`), long, '注文履歴', 'café_reçus'];
    await sql('DROP DATABASE IF EXISTS e2e_keys');
    await sql('CREATE DATABASE e2e_keys');
    await sql(names.map((n) => `CREATE TABLE "${n}" (id int, label text);`).join(' ') + " INSERT INTO item_31 VALUES (1, 'one'), (2, 'two'), (3, 'three');", 'e2e_keys');

    const panel = view().getByTestId('target-panel');
    const tree = panel.getByRole('tree', { name: 'Databases and tables' });
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return { role: el?.getAttribute('role'), name: el?.getAttribute('role') === 'treeitem' ? el.querySelector('[title]')?.getAttribute('title') : el?.textContent?.trim(), inTree: !!el?.closest('[role="tree"]') };
    });
    const press = async (...keys) => {
      for (const k of keys) await page.keyboard.press(k);
    };
    const pressUntil = async (key, done, most = 60) => {
      for (let i = 0; i < most && !done(await focused()); i++) await page.keyboard.press(key);
      assert.ok(done(await focused()), `${key} never reached the item: ${JSON.stringify(await focused())}`);
    };

    // The one step that is not a key: the focus on "List databases".
    await panel.getByRole('button', { name: 'List databases' }).focus();
    await press('Enter');
    // Listed again once the table opened before is no longer selected (e2e_keys may be there
    // from an earlier run already).
    await tree.getByRole('treeitem', { name: /^e2e_keys/ }).waitFor();
    await tree.getByRole('treeitem', { selected: true }).waitFor({ state: 'detached' });
    const treeTop = (await tree.boundingBox()).y;

    // The tree is one Tab stop: reached by Tab, left by the next Tab, back with Shift+Tab.
    await pressUntil('Tab', (f) => f.role === 'treeitem', 6);
    const first = (await focused()).name;
    await press('Tab');
    assert.equal((await focused()).inTree, false);
    await press('Shift+Tab');
    assert.deepEqual(await focused(), { role: 'treeitem', name: first, inTree: true });

    await pressUntil('ArrowDown', (f) => f.name === 'e2e_keys');
    await press('ArrowRight');
    const keys = tree.getByRole('treeitem', { name: /^e2e_keys/ });
    await keys.getByRole('treeitem').first().waitFor();
    assert.equal(await keys.getAttribute('aria-expanded'), 'true');
    await press('ArrowRight');
    assert.deepEqual(await focused(), { role: 'treeitem', name: 'public.item_01', inTree: true });
    // A keyboard focus shows a ring on the item's row.
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
    await press('ArrowLeft');
    assert.equal((await focused()).name, 'e2e_keys');

    // Tab from the database reaches its filter; Down goes on into what it lets through.
    await press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Filter tables…');
    await page.keyboard.type('ITEM_3');
    await press('ArrowDown');
    assert.equal((await focused()).name, 'public.item_30');
    await press('ArrowDown', 'Enter');
    await keys.getByRole('treeitem', { selected: true, name: 'public.item_31' }).waitFor();
    await panel.getByTestId('grid-footer').filter({ hasText: /^3 loaded rows · 2 columns/ }).waitFor();
    // Choosing a table moves nothing in the tree (the toolbar keeps its height).
    assert.equal((await tree.boundingBox()).y, treeTop);

    // The whole list again: End and Home bring the far items into view.
    await press('Shift+Tab', 'Control+a', 'Backspace', 'ArrowDown');
    assert.equal((await focused()).name, 'public.item_01');
    const inView = () => page.evaluate(() => {
      const el = document.activeElement;
      const row = (el.querySelector(':scope > .z-db-node') ?? el).getBoundingClientRect();
      const box = el.closest('[data-testid="db-tree"]').getBoundingClientRect();
      return row.top >= box.top && row.bottom <= box.bottom;
    });
    await press('End');
    assert.equal((await focused()).inTree, true);
    assert.equal(await inView(), true);
    await press('Home');
    assert.equal(await inView(), true);

    // Long, Japanese and accented names: cut with their icon kept, the whole name in the tooltip.
    const item = (n) => keys.getByRole('treeitem', { name: `public.${n}` });
    const longRow = await item(long).evaluate((li) => {
      const name = li.querySelector('[title]');
      return {
        icon: li.querySelector('svg').getBoundingClientRect().width,
        cut: name.scrollWidth > name.clientWidth,
        title: name.title,
        inside: li.getBoundingClientRect().right <= li.closest('[data-testid="db-tree"]').getBoundingClientRect().right,
      };
    });
    assert.deepEqual(longRow, { icon: 12, cut: true, title: `public.${long}`, inside: true });
    assert.equal(await item('注文履歴').textContent(), 'public.注文履歴');
    assert.equal(await item('café_reçus').textContent(), 'public.café_reçus');

    // The grid's own menu by key, under the cursor's cell; Escape gives the focus back.
    await pressUntil('Tab', (f) => f.role === 'grid', 12);
    await press('ArrowDown', 'ArrowDown', 'ArrowRight', 'Shift+F10');
    const menu = page.getByRole('menu');
    await menu.waitFor();
    assert.deepEqual(await focused(), { role: 'menuitem', name: 'Copy cell', inTree: false });
    const cell = (await grid().locator('[aria-selected="true"]').boundingBox());
    const at = await menu.boundingBox();
    assert.ok(Math.abs(at.y - (cell.y + cell.height)) <= 2 && at.x >= cell.x && at.x < cell.x + cell.width, JSON.stringify({ cell, at }));
    await press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal((await focused()).role, 'grid');
    await press('ContextMenu', 'ArrowDown', 'Enter');
    await toast('Copied').first().waitFor();
    assert.equal(relay.clipboard.text, '2\ttwo');
  });

  it('console on PostgreSQL: a SELECT, its history, a failing statement, a DROP question and CSV export', async () => {
    const panel = view().getByTestId('target-panel');
    await panel.getByRole('tab', { name: 'Console' }).click();
    const consoleView = panel.getByTestId('db-console');
    await consoleView.getByRole('combobox', { name: '(default database)' }).selectOption('zorva_shop');
    const editor = consoleView.getByPlaceholder('SELECT * FROM …');
    await editor.fill("SELECT id, name, note, '<b>x</b>' AS markup FROM customers ORDER BY id");
    await editor.press('Control+Enter');
    await consoleView.getByTestId('grid-footer').filter({ hasText: /^3 loaded rows · 4 columns · [\d.]+ s round trip$/ }).waitFor();
    await consoleView.getByText(/^connected — session #\d+$/).waitFor();
    assert.equal(await grid().getByRole('gridcell', { name: '<b>x</b>' }).count(), 3);
    assert.equal(await grid().locator('b').count(), 0);

    await editor.fill('SELECT * FROM no_such_table');
    await consoleView.getByRole('button', { name: 'Run' }).click();
    await toast('no_such_table').waitFor();
    assert.equal(await consoleView.getByRole('grid').count(), 0);

    await editor.fill('DROP TABLE customers');
    await editor.press('Control+Enter');
    assert.match(await dialog().locator('.z-confirm-message').textContent(), /There is no undo — it runs directly against pg\.$/);
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await relay.invoke('dbops_table_data', { targetId: (await relay.invoke('dbops_list_targets', { vmId: lab.id }))[0].id, database: 'zorva_shop', table: 'public.customers', limit: 10 }).then((r) => r.rows.length), 3);

    const history = JSON.parse(await page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith('zorva.dbConsoleHistory.'));
      return localStorage.getItem(key);
    }));
    assert.deepEqual(history, ["SELECT id, name, note, '<b>x</b>' AS markup FROM customers ORDER BY id"]);
    await consoleView.getByRole('combobox', { name: 'Recent queries…' }).selectOption({ index: 1 });
    await editor.press('Control+Enter');
    const first = grid().getByRole('gridcell').first();
    await first.waitFor();

    const out = join(dataDir, 'result.csv');
    relay.queueDialog(out);
    await first.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Export as CSV…' }).click();
    await toast(`Saved to ${out}`).waitFor();
    assert.equal(readFileSync(out, 'utf8'), '\uFEFFid,name,note,markup\r\n1,alice,first,<b>x</b>\r\n2,bob,NULL,<b>x</b>\r\n3,O\'Brien,x,<b>x</b>\r\n');
    assert.deepEqual(relay.dialogLog.at(-1), { op: 'dialog.save', args: { defaultPath: 'query-result.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } });
  });

  it('backups of PostgreSQL: a schedule, a run with its history, a restore of it, and a file that is not a backup', async () => {
    const [pg] = await relay.invoke('dbops_list_targets', { vmId: lab.id });
    // A database of its own, so that restoring its backup after a drop brings back exactly it.
    const sql = async (text, database = null) => {
      const sessionId = await relay.invoke('dbops_console_open', { targetId: pg.id });
      try {
        return await relay.invoke('dbops_console_query', { sessionId, database, sql: text });
      } finally {
        await relay.invoke('dbops_console_close', { sessionId });
      }
    };
    await sql('DROP DATABASE IF EXISTS e2e_restore');
    await sql('CREATE DATABASE e2e_restore');
    await sql('CREATE TABLE kept (v int); INSERT INTO kept VALUES (1), (2)', 'e2e_restore');

    const panel = view().getByTestId('target-panel');
    await panel.getByRole('tab', { name: 'Backups' }).click();
    const backups = panel.getByTestId('backups-panel');
    await backups.getByText('No backup jobs yet.').waitFor();
    await backups.getByRole('button', { name: 'Add schedule' }).click();
    await toast('choose a local folder for backups').waitFor();
    assert.deepEqual(await relay.invoke('dbops_list_backup_jobs', { targetId: pg.id }), []);

    const folder = join(dataDir, 'pg-backups');
    mkdirSync(folder);
    relay.queueDialog(folder);
    await backups.getByRole('button', { name: 'Local folder' }).click();
    await backups.getByText(folder).waitFor();
    assert.deepEqual(relay.dialogLog.at(-1), { op: 'dialog.open', args: { directory: true } });
    await backups.getByLabel('Database (blank = whole instance)').fill('e2e_restore');
    await backups.getByRole('button', { name: 'Add schedule' }).click();
    await toast('Backup schedule added').waitFor();
    const card = backups.getByTestId('backup-job');
    await card.getByText('every Daily').waitFor();
    await card.getByText('keep 7').waitFor();
    await card.getByText('never run').waitFor();
    assert.equal(await backups.getByLabel('Database (blank = whole instance)').inputValue(), '');

    await card.getByRole('button', { name: 'Backup now' }).click();
    await card.getByTestId('job-status').filter({ hasText: /^ok$/ }).waitFor();
    const run = card.getByTestId('backup-run').first();
    await run.getByText(/^\d+(\.\d)? (B|KB|MB)$/).waitFor();
    const [file] = readdirSync(folder);
    assert.match(file, /\.sql\.gz$/);

    await sql('DROP TABLE kept', 'e2e_restore');
    await run.getByRole('button', { name: 'Restore this' }).click();
    assert.equal(
      await dialog().locator('.z-confirm-message').textContent(),
      `Restore "${file}" into database "e2e_restore" on pg? This overwrites matching data on the live database — there is no undo.`,
    );
    await dialog().getByRole('button', { name: 'Restore' }).click();
    await toast(`Restored ${file}`).waitFor();
    const back = await relay.invoke('dbops_table_data', { targetId: pg.id, database: 'e2e_restore', table: 'public.kept', limit: 10 });
    assert.deepEqual(back.rows, [['1'], ['2']]);

    // A file that is not a backup: the core's failure as a toast, and the panel usable again.
    const junk = join(dataDir, 'notes.sql.gz');
    writeFileSync(junk, 'not a backup at all\n');
    relay.queueDialog(junk);
    await backups.getByLabel('Database (blank = whole instance)').fill('e2e_restore');
    await backups.getByRole('button', { name: 'Restore from file…' }).click();
    await dialog().getByRole('button', { name: 'Restore' }).click();
    // Refused before anything reaches the server: the dump's first statements would drop data.
    // (Toasts of earlier steps may still be up on a quick machine.)
    await page.locator('.z-toast-error')
      .filter({ hasText: 'the backup file looks incomplete or corrupted: the file does not start with the gzip magic bytes' })
      .waitFor();
    await backups.getByRole('button', { name: 'Restore from file…', disabled: false }).waitFor();
    assert.deepEqual(
      (await relay.invoke('dbops_table_data', { targetId: pg.id, database: 'e2e_restore', table: 'public.kept', limit: 10 })).rows,
      [['1'], ['2']],
    );
  });

  it('Redis: the keyspace as a flat list and KEYS * as text', async () => {
    await addThroughForm('Redis', 'cache', env.ZORVA_REDIS_PORT);
    await view().getByRole('tablist', { name: 'Database engines on this VM' }).waitFor();
    const panel = view().getByTestId('target-panel');
    await panel.getByRole('button', { name: 'List DBs (keyspace)' }).click();
    const flat = panel.getByTestId('db-flat-list');
    await flat.getByText('db0').waitFor();
    assert.equal(await panel.getByRole('tree').count(), 0);
    await panel.getByRole('tab', { name: 'Console' }).click();
    const consoleView = panel.getByTestId('db-console');
    assert.equal(await consoleView.getByRole('combobox', { name: '(default database)' }).count(), 0);
    await consoleView.getByPlaceholder('KEYS *').fill('KEYS *');
    await consoleView.getByRole('button', { name: 'Run' }).click();
    await consoleView.getByTestId('grid-footer').filter({ hasText: /^1 line\b/ }).waitFor();
    await consoleView.getByText('greeting').waitFor();
    // A snapshot cannot be restored through the client: the panel offers no restore.
    await panel.getByRole('tab', { name: 'Backups' }).click();
    const restore = panel.getByTestId('backups-panel').getByRole('button', { name: 'Restore from file…' });
    assert.equal(await restore.isDisabled(), true);
    await restore.hover();
    await page.getByRole('tooltip').filter({ hasText: 'a Redis snapshot (.rdb) cannot be loaded through redis-cli' }).waitFor();
  });
  it('MariaDB: markup and a NULL arrive as text, and the engine strip steps with the arrow keys', async () => {
    await addThroughForm('MySQL / MariaDB', 'maria', env.ZORVA_MYSQL_PORT);
    const panel = view().getByTestId('target-panel');
    await panel.getByTestId('login-chip').filter({ hasText: 'No DB login' }).click();
    await dialog().getByLabel('Username (optional)').fill(env.ZORVA_MYSQL_USER);
    await dialog().getByLabel('Password (optional)').fill(env.ZORVA_MYSQL_PASSWORD);
    await dialog().getByRole('button', { name: 'Save credential' }).click();
    await dialog().getByTestId('login-chips').getByText(env.ZORVA_MYSQL_USER).waitFor();
    await page.keyboard.press('Escape');
    // The listing without the login was refused; the saved login lists again by itself.
    await panel.getByRole('tree', { name: 'Databases and tables' }).getByRole('treeitem', { name: 'zorva_shop' }).waitFor();
    assert.equal(await panel.getByTestId('browse-panel').getByRole('alert').count(), 0);
    await panel.getByRole('tab', { name: 'Console' }).click();
    const consoleView = panel.getByTestId('db-console');
    await consoleView.getByPlaceholder('SELECT * FROM …').fill("SELECT id, name, note, '<i>x</i>' AS m FROM zorva_shop.customers WHERE id < 3 ORDER BY id");
    await consoleView.getByRole('button', { name: 'Run' }).click();
    await consoleView.getByTestId('grid-footer').filter({ hasText: /^2 loaded rows · 4 columns/ }).waitFor();
    const cells = await grid().getByRole('gridcell').allTextContents();
    assert.deepEqual(cells, ['1', 'alice', 'first', '<i>x</i>', '2', 'bob', 'NULL', '<i>x</i>']);

    const strip = view().getByRole('tablist', { name: 'Database engines on this VM' });
    const names = await strip.getByRole('tab').allTextContents();
    assert.equal(names.length, 3);
    // From the last tab ArrowRight wraps to the first; only the selected tab is in the Tab order.
    await strip.getByRole('tab', { name: names[2] }).click();
    await strip.getByRole('tab', { name: names[2], selected: true }).focus();
    await page.keyboard.press('ArrowRight');
    await strip.getByRole('tab', { name: names[0], selected: true }).waitFor();
    assert.equal(await strip.getByRole('tab', { name: names[0] }).evaluate((el) => el === document.activeElement), true);
    assert.deepEqual(await strip.getByRole('tab').evaluateAll((tabs) => tabs.map((el) => el.tabIndex)), [0, -1, -1]);
    await page.keyboard.press('ArrowLeft');
    await strip.getByRole('tab', { name: names[2], selected: true }).waitFor();
  });

  it('MariaDB: a table filter stays with the database it was typed in', async () => {
    await view().getByRole('tablist', { name: 'Database engines on this VM' }).getByRole('tab', { name: 'maria' }).click();
    const panel = view().getByTestId('target-panel');
    await panel.locator('.z-db-target-name', { hasText: 'maria' }).waitFor();
    await panel.getByRole('tab', { name: 'Browse' }).click();
    // Found by its role alone: its name changes with the language.
    const tree = panel.getByRole('tree');
    const db = (name) => tree.getByRole('treeitem', { name, exact: true });
    const tablesOf = (name) => db(name).getByRole('treeitem').allTextContents();
    const field = (name) => db(name).getByRole('textbox');
    await db('mysql').locator('.z-db-node').click();
    await field('mysql').waitFor();
    await db('zorva_shop').locator('.z-db-node').click();
    await db('zorva_shop').getByRole('treeitem').first().waitFor();
    const shop = await tablesOf('zorva_shop');
    assert.equal(shop.length, 3);

    await field('mysql').fill('help');
    await db('mysql').getByRole('treeitem').filter({ hasNotText: /^help_/ }).first().waitFor({ state: 'detached' });
    assert.deepEqual(await tablesOf('mysql'), ['help_category', 'help_keyword', 'help_relation', 'help_topic']);
    assert.deepEqual(await tablesOf('zorva_shop'), shop);
    let lang = 'en';
    for (const [to, scheme] of [['ja', 'dark'], ['fr', 'light']]) {
      await switchLanguage(page, lang, to);
      lang = to;
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
      await field('mysql').and(page.getByPlaceholder(catalogue(to, 'dbBrowse').browsePanel.filterTables)).waitFor();
      // The focus back in the field it was typed into, not on the settings button the switch left it on.
      await field('mysql').focus();
      await transitionsDone(page);
      await page.screenshot({ path: join(shots, `db-filter-${to}-${scheme}.png`) });
    }
    await switchLanguage(page, lang, 'en');
    await page.emulateMedia({ colorScheme: 'dark' });

    // Closed, mysql takes its filter along: zorva_shop is untouched, and mysql opens unfiltered.
    await db('mysql').locator('.z-db-node').click();
    await field('mysql').waitFor({ state: 'detached' });
    assert.deepEqual(await tablesOf('zorva_shop'), shop);
    assert.equal(await tree.getByText('No match.').count(), 0);
    await db('mysql').locator('.z-db-node').click();
    assert.equal(await field('mysql').inputValue(), '');
    assert.ok((await tablesOf('mysql')).length > 4);
  });

  it('the console shows a server that went away, and opens a new session once it is back, keeping the statement and database', { skip: noPrivateSshd }, async () => {
    const sshd = new PrivateSshd(mkdtempSync(join(dataDir, 'sshd-')), { endSessions: true });
    await sshd.start(await freePort());
    try {
      const [project] = await relay.invoke('list_projects');
      const vm = await relay.invoke('create_vm', { projectId: project.id, name: 'replica', host: '127.0.0.1', port: sshd.port, protocol: 'ssh', tags: [] });
      const cred = await relay.invoke('add_credential', {
        vmId: vm.id, username: env.ZORVA_SSH_USER_BASH, secret: env.ZORVA_SSH_PASSWORD_BASH, secretType: 'password', passphrase: null,
      });
      const pg = await relay.invoke('dbops_create_target', {
        vmId: vm.id, engine: 'postgres', name: 'replica-pg', host: '127.0.0.1', port: Number(env.ZORVA_PG_PORT), sshCredentialId: cred.id,
      });
      await relay.invoke('dbops_add_credential', { targetId: pg.id, username: env.ZORVA_PG_USER, secret: env.ZORVA_PG_PASSWORD });
      await page.reload();
      await page.getByTestId('sidebar').waitFor();
      await openDb('replica');

      const panel = view().getByTestId('target-panel');
      await panel.getByRole('tab', { name: 'Console' }).click();
      const consoleView = panel.getByTestId('db-console');
      const choice = consoleView.getByRole('combobox', { name: '(default database)' });
      await choice.locator('option[value="zorva_shop"]').waitFor({ state: 'attached' });
      await choice.selectOption('zorva_shop');
      const editor = consoleView.getByPlaceholder('SELECT * FROM …');
      const status = consoleView.getByTestId('console-status');
      const down = consoleView.getByTestId('console-down');
      const statement = 'SELECT name FROM customers ORDER BY id';
      await editor.fill(statement);
      await editor.press('Control+Enter');
      await consoleView.getByTestId('grid-footer').filter({ hasText: /^3 loaded rows/ }).waitFor();
      await status.filter({ hasText: /^connected — session #\d+$/ }).waitFor();

      /** ja in the dark theme and fr in the light one, each shot, then English and dark again. */
      const shoot = async (name, check) => {
        let lang = 'en';
        for (const [to, scheme] of [['ja', 'dark'], ['fr', 'light'], ['en', 'dark']]) {
          await switchLanguage(page, lang, to);
          lang = to;
          await page.emulateMedia({ colorScheme: scheme });
          await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
          await transitionsDone(page);
          await check(catalogue(to, 'dbAdmin').console);
          if (to !== 'en') await panel.screenshot({ path: join(shots, `console-${name}-${to}-${scheme}.png`) });
        }
      };

      // Gone: the next statement fails, and the console says so in the page's words.
      await sshd.stop();
      await editor.press('Control+Enter');
      await down.getByText('The connection to replica-pg was lost. Run a statement or press Reconnect to open it again.').waitFor();
      assert.match(await down.textContent(), /ssh error: /);
      assert.equal(await status.textContent(), 'not connected');
      assert.equal(await toast(/ssh error|connection failed/).count(), 0, 'no raw failure');
      await shoot('lost', async (texts) => {
        await down.getByText(texts.lost.replace('{{target}}', 'replica-pg')).waitFor();
        assert.equal(await status.textContent(), texts.notConnected);
      });

      // Reconnect while it is still down: out of reach, the core's words as the detail.
      await down.getByRole('button', { name: 'Reconnect' }).click();
      await down.getByText('connection failed: Connection refused').waitFor();
      await down.getByText('Could not connect to replica-pg.', { exact: false }).waitFor();
      assert.equal(await toast(/ssh error|connection failed/).count(), 0, 'no raw failure');

      // Back on the same port: Reconnect opens a new session; the statement and database stay.
      await sshd.start(sshd.port);
      await down.getByRole('button', { name: 'Reconnect' }).click();
      await status.filter({ hasText: /^connected — session #\d+$/ }).waitFor();
      await down.waitFor({ state: 'detached' });
      assert.equal(await editor.inputValue(), statement);
      assert.equal(await choice.inputValue(), 'zorva_shop');
      await page.keyboard.press('Control+Enter');
      await consoleView.getByTestId('grid-footer').filter({ hasText: /^3 loaded rows/ }).waitFor();
      assert.deepEqual(await grid().getByRole('gridcell').allTextContents(), ['alice', 'bob', "O'Brien"]);
      await shoot('back', async (texts) => {
        await consoleView.getByRole('button', { name: texts.run, exact: true }).waitFor();
        assert.equal(await editor.inputValue(), statement);
      });
    } finally {
      await sshd.stop();
    }
  });
});
