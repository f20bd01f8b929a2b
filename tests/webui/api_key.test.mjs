// The dashboard on a server that demands an API key: the key handed over in the address (as the
// desktop shell does) is used for every request and leaves the address bar; without it the
// dashboard asks for the key.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { startServer } from './fixture.mjs';

const require = createRequire(join(process.env.ZV_WEBUI_MODULES, 'noop.js'));
const { chromium } = require('playwright-core');
const KEY = 'key with space+plus';

let server;
let browser;

before(async () => {
  server = await startServer(process.env.ZV_BIN_DIR, { serverConfig: `[auth]\napi_key = "${KEY}"\n` });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

test('the key in the address opens the dashboard and leaves the address bar', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const token = new URLSearchParams({ token: KEY }).toString();
  await page.goto(`${server.base}/?${token}#/buckets`);
  await page.getByRole('heading', { name: 'Buckets', level: 1 }).waitFor();
  assert.equal(new URL(page.url()).search, '');
  await page.goto(`${server.base}/#/settings`);
  await page.reload();
  await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('without the key the dashboard asks for it', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.base}/#/activity`);
  await page.getByRole('heading', { name: 'API key needed' }).waitFor();
  await page.getByLabel('API key').fill(KEY);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Activity', level: 1 }).waitFor();
  // The view that the key opened has the focus, on its heading.
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Activity');
  assert.equal(await page.title(), 'Activity · Zorvek');
  await page.close();
});

test('a wrong key is refused with a message, and the right one then opens the dashboard', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.base}/#/activity`);
  await page.getByLabel('API key').fill('not the key');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('alert').filter({ hasText: 'The server refused this API key' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: 'API key needed' }).count(), 1);
  assert.equal(await page.title(), 'API key needed · Zorvek');
  // The field has the focus again, its text chosen for typing over.
  await page.waitForFunction(() => document.activeElement?.id === 'api-key');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [0, 11]);
  await page.getByLabel('API key').fill(KEY);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Activity', level: 1 }).waitFor();
  assert.equal(await page.getByText('The server refused this API key').count(), 0);
  await page.close();
});
