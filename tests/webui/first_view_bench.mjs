// How long the dashboard takes to show a week of dense activity: from the start of loading the
// page to the totals on screen, in headless Chromium against a real zv-desktop --daemon. A
// benchmark, not a test: run it by hand with the same variables as the browser tests,
//   ZV_BIN_DIR=build/bin ZV_WEBUI_MODULES=build/webui/npm/node_modules node tests/webui/first_view_bench.mjs
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { call, startServer } from './fixture.mjs';

const require = createRequire(join(resolve(process.env.ZV_WEBUI_MODULES), 'noop.js'));
const { chromium } = require('playwright-core');

// A small deterministic random source, so every run records the same week.
let seed = 42;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

const host = 'bench';
const server = await startServer(resolve(process.env.ZV_BIN_DIR));
try {
  const window = `zv-watcher-window_${host}`;
  const afk = `zv-watcher-afk_${host}`;
  for (const [id, type] of [[window, 'currentwindow'], [afk, 'afkstatus']]) {
    await call(server.base, 'POST', `/buckets/${id}`, { id, type, client: 'bench', hostname: host });
  }
  const apps = ['Firefox', 'Code', 'Terminal', 'Slack', 'Thunderbird', 'Spotify', 'Gimp', 'LibreOffice'];
  let windows = 0;
  for (let day = 0; day < 7; day++) {
    const events = [];
    const afkEvents = [];
    let t = Date.UTC(2026, 10, 30 + day, 8, 0);
    const end = t + 9 * 3600 * 1000;
    while (t < end) {
      const seconds = 5 + Math.floor(random() * 120);
      const app = apps[Math.floor(random() * apps.length)];
      const title = `${app} document ${Math.floor(random() * 300)}`;
      events.push({ timestamp: new Date(t).toISOString(), duration: seconds, data: { app, title } });
      t += seconds * 1000;
    }
    for (let a = Date.UTC(2026, 10, 30 + day, 8, 0); a < end; a += 3600 * 1000) {
      afkEvents.push({ timestamp: new Date(a).toISOString(), duration: 3000, data: { status: 'not-afk' } });
      afkEvents.push({ timestamp: new Date(a + 3000 * 1000).toISOString(), duration: 600, data: { status: 'afk' } });
    }
    await call(server.base, 'POST', `/buckets/${window}/events`, events);
    await call(server.base, 'POST', `/buckets/${afk}/events`, afkEvents);
    windows += events.length;
  }
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC' });
  const runs = [];
  const queries = [];
  for (let i = 0; i < 5; i++) {
    const started = Date.now();
    await page.goto(`${server.base}/?run=${i}#/activity/week/2026-11-30`);
    await page.getByTestId('active-total').waitFor();
    runs.push(Date.now() - started);
    queries.push(Number((await page.getByTestId('query-time').textContent()).match(/(\d+) ms/)[1]));
  }
  await browser.close();
  runs.sort((a, b) => a - b);
  console.log(`${windows} window events over 7 days; first view of the week: median ${runs[2]} ms, best ${runs[0]} ms, worst ${runs[4]} ms; the query alone: median ${queries.sort((a, b) => a - b)[2]} ms`);
} finally {
  await server.stop();
}
