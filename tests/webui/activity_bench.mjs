// How long the Activity view takes to show its content, in headless Chromium against a real
// zv-desktop --daemon, on two stores: a week of ordinary use (about 2,000 window events a day)
// and a large store of 203,000 events over 14 days (window, AFK and browser buckets). For the day
// and the week view it gives, best and median of five loads:
//   - content: from the start of loading the page to the totals and the lanes on screen;
//   - after answer: from the end of the last query answer to the content;
//   - longest task: the longest main-thread task from the last answer on (tasks under 50 ms are
//     not reported by the browser, so "< 50" means none was longer).
// A benchmark, not a test: run it by hand with the same variables as the browser tests,
//   ZV_BIN_DIR=build/bin ZV_WEBUI_MODULES=build/webui/npm/node_modules node tests/webui/activity_bench.mjs
// With ZV_BENCH_WEBUI_DIR set, the server serves the dashboard files of that folder instead of its
// own, so that two builds of the dashboard can be timed side by side.
import { resolve } from 'node:path';
import { call, launchBrowser, post, startServer } from './fixture.mjs';

// A small deterministic random source, so every run records the same events.
let seed = 42;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = (list) => list[Math.floor(random() * list.length)];

const HOST = 'bench';
const WINDOW = `zv-watcher-window_${HOST}`;
const AFK = `zv-watcher-afk_${HOST}`;
const WEB = `zv-watcher-web-firefox_${HOST}`;
const APPS = ['Firefox', 'Code', 'Terminal', 'Slack', 'Thunderbird', 'Spotify', 'Gimp', 'LibreOffice', 'vim', 'Discord'];
const SITES = ['https://github.com/a/b', 'https://www.youtube.com/watch?v=1', 'https://en.wikipedia.org/wiki/X',
  'https://mail.google.com/', 'https://news.ycombinator.com/', 'https://docs.python.org/3/'];

async function buckets(base) {
  for (const [id, type] of [[WINDOW, 'currentwindow'], [AFK, 'afkstatus'], [WEB, 'web.tab.current']]) {
    await call(base, 'POST', `/buckets/${id}`, { id, type, client: 'bench', hostname: HOST });
  }
}

// `days` days from `first` (a UTC date), each with `hours` of activity from 08:00 in events of
// `minS` to `maxS` seconds, AFK for 10 minutes of every hour, and browser events at
// `webEvery`-th window event. Returns the number of events stored.
async function record(base, { first, days, hours, minS, maxS, webEvery }) {
  let stored = 0;
  for (let day = 0; day < days; day++) {
    const windows = [];
    const web = [];
    const afk = [];
    const begin = first + day * 86400e3 + 8 * 3600e3;
    const end = begin + hours * 3600e3;
    for (let t = begin, i = 0; t < end; i++) {
      const seconds = minS + Math.floor(random() * (maxS - minS + 1));
      const app = pick(APPS);
      windows.push({ timestamp: new Date(t).toISOString(), duration: seconds, data: { app, title: `${app} document ${Math.floor(random() * 300)}` } });
      if (webEvery && i % webEvery === 0) {
        web.push({ timestamp: new Date(t).toISOString(), duration: seconds, data: { url: pick(SITES), title: 'page', audible: false, incognito: false } });
      }
      t += seconds * 1000;
    }
    for (let a = begin; a < end; a += 3600e3) {
      afk.push({ timestamp: new Date(a).toISOString(), duration: 3000, data: { status: 'not-afk' } });
      afk.push({ timestamp: new Date(a + 3000e3).toISOString(), duration: 600, data: { status: 'afk' } });
    }
    await post(base, WINDOW, windows);
    await post(base, WEB, web);
    await post(base, AFK, afk);
    stored += windows.length + web.length + afk.length;
  }
  return stored;
}

// Marks, inside the page, when the content is on screen and which long tasks ran.
function watch() {
  window.__bench = { tasks: [], content: null };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  const seen = () => document.querySelector('[data-testid=active-total]') &&
    document.querySelectorAll('#act-timeline canvas, #act-timeline rect.lane-active').length > 0;
  new MutationObserver(() => {
    if (window.__bench.content === null && seen()) window.__bench.content = performance.now();
  }).observe(document, { childList: true, subtree: true });
}

async function measure(page, base, hash) {
  const runs = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(`${base}/?run=${i}#${hash}`);
    await page.getByTestId('active-total').waitFor({ timeout: 120000 });
    await page.waitForTimeout(1500);
    runs.push(await page.evaluate(() => {
      const answers = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/0/query'));
      const answer = Math.max(...answers.map((r) => r.responseEnd));
      const after = window.__bench.tasks.filter(([start, d]) => start + d > answer).map(([, d]) => d);
      return { content: window.__bench.content, after: window.__bench.content - answer, task: Math.max(0, ...after) };
    }));
  }
  const stat = (key) => {
    const v = runs.map((r) => r[key]).sort((a, b) => a - b);
    return `${Math.round(v[0])}/${Math.round(v[2])}`;
  };
  const task = stat('task').split('/').map((v) => (Number(v) < 50 ? '< 50' : v)).join('/');
  return `content ${stat('content')} ms, after answer ${stat('after')} ms, longest task ${task} ms (best/median)`;
}

async function bench(name, fill, views) {
  const env = process.env.ZV_BENCH_WEBUI_DIR ? { ZV_WEBUI_DIR: resolve(process.env.ZV_BENCH_WEBUI_DIR) } : {};
  const server = await startServer(resolve(process.env.ZV_BIN_DIR), { env });
  const browser = await launchBrowser();
  try {
    await buckets(server.base);
    const stored = await fill(server.base);
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC', locale: 'en-GB' });
    await page.addInitScript(watch);
    console.log(`${name}: ${stored} events`);
    for (const [label, hash] of views) console.log(`  ${label}: ${await measure(page, server.base, hash)}`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

const host = encodeURIComponent(HOST);
await bench('a week of ordinary use',
  (base) => record(base, { first: Date.UTC(2026, 10, 30), days: 7, hours: 9, minS: 5, maxS: 30, webEvery: 4 }),
  [['day', `/activity/day/2026-12-02/${host}`], ['week', `/activity/week/2026-11-30/${host}`]]);
await bench('the large store',
  (base) => record(base, { first: Date.UTC(2026, 10, 23), days: 14, hours: 16, minS: 1, maxS: 9, webEvery: 4 }),
  [['day', `/activity/day/2026-12-02/${host}`], ['week', `/activity/week/2026-11-30/${host}`]]);
