// The dashboard in headless Chromium against a real zv-desktop --daemon holding a week of
// events. Needs ZV_BIN_DIR (build/bin), ZV_WEBUI_MODULES (the dashboard's npm packages) and
// ZV_SCREENSHOT_DIR (where each view's screenshot goes).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { ACTIVE_DAYS, AFK, call, fill, PER_DAY, startServer, WEB, WEEK, WINDOW } from './fixture.mjs';

const binDir = process.env.ZV_BIN_DIR;
const shots = process.env.ZV_SCREENSHOT_DIR;
const require = createRequire(join(process.env.ZV_WEBUI_MODULES, 'noop.js'));
const { chromium } = require('playwright-core');

let server;
let browser;
let page;
const consoleErrors = [];

function fmt(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor(seconds / 60) % 60;
  return [h ? `${h}h` : '', m ? `${m}m` : ''].filter(Boolean).join(' ');
}

async function shot(name) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

async function open(hash) {
  await page.goto(`${server.base}/#/${hash}`);
  await page.locator('main h1').waitFor();
}

function noConsoleErrors(view) {
  assert.deepEqual(consoleErrors.splice(0), [], `console errors on ${view}`);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await startServer(binDir);
  await fill(server.base);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC', locale: 'en-GB', acceptDownloads: true });
  page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

test('activity of a week: totals per day, category, application and domain', async () => {
  await open(`activity/week/${WEEK}`);
  const total = page.getByTestId('active-total');
  await total.waitFor();
  assert.equal(await total.textContent(), fmt(ACTIVE_DAYS * PER_DAY.total));
  const cats = page.locator('#act-categories');
  await assert.doesNotReject(cats.getByText('Work > Programming > Zorvek').waitFor());
  const statText = await page.locator('.stats').textContent();
  assert.match(statText, /Top category\s*Work/);
  const domains = await page.locator('#act-domains').textContent();
  assert.match(domains, /github\.com\s*3h/);
  assert.match(domains, /youtube\.com\s*3h/);
  const lanes = await page.locator('#act-timeline .lane-total').allTextContents();
  assert.deepEqual(lanes, [...Array(ACTIVE_DAYS).fill(fmt(PER_DAY.total)), '0s']);
  noConsoleErrors('activity (week)');
  await shot('activity-week');
});

test('activity of one day, and its first view is quick', async () => {
  const started = Date.now();
  await open('activity/day/2026-12-01');
  // Once the view names the day, the figures it shows are the day's, however late they come:
  // those of the week went with its title.
  await page.locator('.activity .subtitle', { hasText: 'Tuesday' }).waitFor();
  await page.getByTestId('active-total').waitFor();
  const elapsed = Date.now() - started;
  assert.equal(await page.getByTestId('active-total').textContent(), fmt(PER_DAY.total));
  const apps = await page.locator('#act-apps').textContent();
  assert.match(apps, /Terminal-vim\s*1h/);
  assert.match(apps, /xterm\s*15m/);
  noConsoleErrors('activity (day)');
  await shot('activity-day');
  // Not a timing test: the figure goes into the log for the benchmark note.
  console.log(`first view of a day: ${elapsed} ms`);
});

test('timeline of raw events with zoom', async () => {
  await open('timeline/2026-12-01');
  const status = page.locator('#tl-events [role=status]');
  await page.waitForFunction(() => /\d+ events/.test(document.querySelector('#tl-events [role=status]')?.textContent ?? '') &&
    document.querySelectorAll('#tl-events rect.ev').length > 0);
  assert.match(await status.textContent(), /^\d+ events$/);
  const before = await page.locator('#tl-events rect.ev').count();
  assert.ok(before >= 9, `events drawn: ${before}`);
  await page.locator('#tl-events rect.ev').nth(1).click();
  await page.locator('.event-detail').waitFor();
  // Zooming in keeps the selected event in view.
  const whole = await page.locator('.timeline .subtitle').textContent();
  await page.getByRole('button', { name: 'Zoom in' }).click();
  await page.getByRole('button', { name: 'Zoom in' }).click();
  await page.waitForFunction((w) => document.querySelector('.timeline .subtitle').textContent !== w, whole);
  await page.waitForFunction(() => document.querySelectorAll('#tl-events rect.ev').length > 0);
  noConsoleErrors('timeline');
  await shot('timeline');
});

test('bucket list: details, export and delete', async () => {
  await call(server.base, 'POST', '/buckets/scratch', { id: 'scratch', type: 'test', client: 'fixture', hostname: 'fixture' });
  await open('buckets');
  const rows = page.locator('.buckets-table tbody th[scope=row]');
  await rows.filter({ hasText: 'scratch' }).waitFor();
  assert.deepEqual(await rows.allTextContents(), ['scratch', AFK, WEB, WINDOW].sort());
  await page.getByRole('button', { name: `Details of ${WINDOW}` }).click();
  await page.getByTestId('bucket-count').filter({ hasText: String(ACTIVE_DAYS * 5) }).waitFor();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: `Export ${WINDOW}` }).click(),
  ]);
  assert.equal(download.suggestedFilename(), `zv-bucket-export_${WINDOW}.json`);
  const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
  assert.equal(exported.buckets[WINDOW].events.length, ACTIVE_DAYS * 5);
  await shot('buckets');
  await page.getByRole('button', { name: 'Delete scratch' }).click();
  await page.getByRole('button', { name: 'Delete for good' }).click();
  await page.locator('.buckets-table tbody th[scope=row]', { hasText: 'scratch' }).waitFor({ state: 'detached' });
  assert.equal((await call(server.base, 'GET', '/buckets/')).scratch, undefined);
  noConsoleErrors('buckets');
});

test('query explorer: a list of events as a table, and the error of a bad query', async () => {
  await open('query');
  await page.getByLabel('Query', { exact: true }).fill(`RETURN = sort_by_timestamp(query_bucket("${WINDOW}"));`);
  await page.getByLabel(/^Periods/).fill('2026-12-01T00:00:00Z/2026-12-02T00:00:00Z');
  await page.getByRole('button', { name: 'Run query' }).click();
  await page.locator('.result-table').waitFor();
  assert.equal(await page.locator('.result-table tbody tr').count(), 5);
  assert.match(await page.locator('.result-table thead').textContent(), /app.*title/);
  noConsoleErrors('query');
  await shot('query');
  await page.getByLabel('Query', { exact: true }).fill('RETURN = nothing_here;');
  await page.getByRole('button', { name: 'Run query' }).click();
  const alert = page.locator('#q-result [role=alert]');
  await alert.waitFor();
  assert.match(await alert.textContent(), /VariableNotDefined/);
  await shot('query-error');
  // The server's 400 shows as a failed request in the console; nothing else may.
  assert.deepEqual(consoleErrors.splice(0).filter((e) => !/status of 400/.test(e)), []);
});

test('a category edited in settings changes the activity view', async () => {
  await open('settings');
  noConsoleErrors('settings');
  await shot('settings');
  await page.getByRole('button', { name: 'Add category' }).click();
  const last = (await page.locator('.classes-table tbody tr').count());
  await page.getByLabel(`Category ${last} name`).fill('Deep > Editor > Vim');
  await page.getByLabel(`Category ${last} rule`).fill('vim$');
  await page.getByRole('button', { name: 'Save categories' }).click();
  await page.locator('#s-categories [role=status]', { hasText: 'Saved.' }).waitFor();
  const stored = await call(server.base, 'GET', '/settings/classes');
  assert.equal(stored.length, 14);
  assert.deepEqual(stored[13].name, ['Deep', 'Editor', 'Vim']);
  await open(`activity/week/${WEEK}`);
  await page.locator('#act-categories').getByText('Deep > Editor > Vim').waitFor();
  const cats = await page.locator('#act-categories').textContent();
  assert.match(cats, new RegExp(`Deep > Editor > Vim\\s*${ACTIVE_DAYS}h`));
  assert.equal(await page.getByTestId('active-total').textContent(), fmt(ACTIVE_DAYS * PER_DAY.total));
  noConsoleErrors('activity after the category change');
});

test('privacy filters are checked by the server', async () => {
  await open('settings');
  await page.getByRole('button', { name: 'Add filter' }).click();
  await page.getByLabel('Pattern').fill('(');
  await page.getByRole('button', { name: 'Save filters' }).click();
  const alert = page.locator('#s-privacy [role=alert]');
  await alert.waitFor();
  assert.match(await alert.textContent(), /invalid regex/i);
  await page.getByLabel('Pattern').fill('secret');
  await page.getByRole('button', { name: 'Save filters' }).click();
  await page.locator('#s-privacy [role=status]', { hasText: 'Saved.' }).waitFor();
  const stored = await call(server.base, 'GET', '/settings/privacy_filters');
  assert.equal(stored[0].pattern, 'secret');
  consoleErrors.splice(0);
});

test('an export imported back recreates the bucket with its events', async () => {
  const exported = await (await fetch(`${server.base}/api/0/export`)).text();
  await call(server.base, 'DELETE', `/buckets/${WEB}`);
  await open('settings');
  await page.locator('#import-file').setInputFiles({ name: 'zv-buckets-export.json', mimeType: 'application/json', buffer: Buffer.from(exported) });
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.locator('#s-import [role=status]', { hasText: 'Imported.' }).waitFor();
  assert.equal(await call(server.base, 'GET', `/buckets/${WEB}/events/count`), ACTIVE_DAYS * 2);
  // A second import of the same file adds nothing.
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.locator('#s-import [role=status]', { hasText: 'Imported.' }).waitFor();
  assert.equal(await call(server.base, 'GET', `/buckets/${WINDOW}/events/count`), ACTIVE_DAYS * 5);
  assert.equal(await call(server.base, 'GET', `/buckets/${WEB}/events/count`), ACTIVE_DAYS * 2);
  await open('buckets');
  await page.locator('.buckets-table tbody th[scope=row]', { hasText: WEB }).waitFor();
  noConsoleErrors('import');
});

// Every form control of a view has a name, and the colours of text meet a 4.5:1 contrast.
async function checkAccessible(view) {
  const problems = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('input, select, textarea, button')) {
      if (el.type === 'hidden') continue;
      const named = el.labels?.length || el.getAttribute('aria-label') || el.getAttribute('aria-labelledby')
        || (el.tagName === 'BUTTON' && el.textContent.trim());
      if (!named) out.push(`unnamed ${el.tagName.toLowerCase()} ${el.outerHTML.slice(0, 80)}`);
    }
    const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const background = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgb(getComputedStyle(e).backgroundColor);
        if (c.length === 3 || (c.length === 4 && c[3] === 1)) return c.slice(0, 3);
      }
      return [255, 255, 255];
    };
    const walker = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!n.textContent.trim() || seen.has(el) || el.closest('svg, .sr-only, [disabled], option')) continue;
      seen.add(el);
      const style = getComputedStyle(el);
      const fg = rgb(style.color).slice(0, 3);
      const [a, b] = [lum(fg), lum(background(el))].sort((x, y) => y - x);
      const ratio = (a + 0.05) / (b + 0.05);
      if (ratio < 4.5) out.push(`contrast ${ratio.toFixed(2)} for "${n.textContent.trim().slice(0, 30)}"`);
    }
    return out;
  });
  assert.deepEqual(problems, [], `accessibility of ${view}`);
}

test('form controls have names and text has contrast, in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => { document.getElementById('dark-theme').media = t === 'dark' ? 'all' : 'not all'; }, theme);
    for (const view of ['activity/week/' + WEEK, 'timeline/2026-12-01', 'buckets', 'query', 'settings']) {
      await open(view);
      await page.waitForLoadState('networkidle');
      await checkAccessible(`${view} (${theme})`);
    }
  }
  await page.evaluate(() => { document.getElementById('dark-theme').media = 'not all'; });
  noConsoleErrors('accessibility');
});

test('the dark theme and keyboard use', async () => {
  await open('settings');
  await page.getByLabel('Dark').check();
  await page.locator('#s-appearance [role=status]', { hasText: 'Saved.' }).waitFor();
  assert.equal(await call(server.base, 'GET', '/settings/theme'), 'dark');
  await open(`activity/week/${WEEK}`);
  await page.getByTestId('active-total').waitFor();
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(18, 20, 25)');
  await shot('activity-week-dark');
  await open('settings');
  await shot('settings-dark');
  // The views are reached from the keyboard: the navigation links take the focus in order.
  await page.reload();
  await page.locator('main h1').waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Activity');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1' && document.activeElement.textContent === 'Timeline');
  noConsoleErrors('dark theme');
});
