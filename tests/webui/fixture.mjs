// A week of recorded activity for the dashboard tests, and the running server it goes into:
// zv-desktop --daemon on a free loopback port with a temporary home.
import { spawn } from 'node:child_process';
import { after, before } from 'node:test';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const HOST = 'fixture';
export const WINDOW = `zv-watcher-window_${HOST}`;
export const AFK = `zv-watcher-afk_${HOST}`;
export const WEB = `zv-watcher-web-firefox_${HOST}`;
// Monday to Saturday of this week hold activity; Sunday has none.
export const WEEK = '2026-11-30';
export const ACTIVE_DAYS = 6;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// `serverConfig`, when given, is the text of the server's configuration file; `env` adds to the
// server's environment.
export async function startServer(binDir, { serverConfig, env: extra = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'zv-webui-test-'));
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('ZV_')) env[k] = v;
  Object.assign(env, {
    HOME: root, XDG_CONFIG_HOME: join(root, 'config'), XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'), TZ: 'UTC', ...extra,
  });
  if (serverConfig !== undefined) {
    const dir = join(root, 'config', 'zorvek', 'zv-server-core');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'config.toml'), serverConfig);
  }
  const port = await freePort();
  const child = spawn(join(binDir, 'zv-desktop'), ['--daemon', '--port', String(port)], {
    env, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(`${base}/api/0/info`);
      if (r.ok) break;
    } catch { /* not up yet */ }
    if (child.exitCode !== null) throw new Error(`zv-desktop ended: ${stderr}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const stop = async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => {
        const timer = setTimeout(() => { child.kill('SIGKILL'); r(); }, 10000);
        child.once('exit', () => { clearTimeout(timer); r(); });
      });
    }
    rmSync(root, { recursive: true, force: true });
  };
  return { base, port, stop, stderr: () => stderr };
}

export async function call(base, method, path, body, headers = {}) {
  const r = await fetch(base + '/api/0' + path, {
    method,
    headers: body === undefined ? headers : { 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

const at = (day, hh, mm) => new Date(Date.UTC(2026, 10, 30 + day, hh, mm)).toISOString();
const ev = (day, hh, mm, minutes, data) => ({ timestamp: at(day, hh, mm), duration: minutes * 60, data });

// Each active day, in UTC: 09:00 to 12:00 of window events, not AFK until 11:45.
//   09:00-10:00 vim (Work > Programming)      10:00-10:30 GitHub in Firefox (Work > Programming)
//   10:30-11:00 YouTube in Firefox (Media > Video)   11:00-11:30 Thunderbird (Comms > Email)
//   11:30-12:00 a terminal (Uncategorized; 15 minutes of it before the AFK time)
export const PER_DAY = { total: 2 * 3600 + 45 * 60, work: 90 * 60, media: 30 * 60, comms: 30 * 60, other: 15 * 60 };

export async function fill(base) {
  const bucket = (id, type) => call(base, 'POST', `/buckets/${id}`, { id, type, client: 'fixture', hostname: HOST });
  await bucket(WINDOW, 'currentwindow');
  await bucket(AFK, 'afkstatus');
  await bucket(WEB, 'web.tab.current');
  const windows = [];
  const afk = [];
  const web = [];
  for (let d = 0; d < ACTIVE_DAYS; d++) {
    windows.push(
      ev(d, 9, 0, 60, { app: 'Terminal-vim', title: `main.cc (day ${d}) - vim` }),
      ev(d, 10, 0, 30, { app: 'Firefox', title: 'zorvek/zorvek: GitHub — Mozilla Firefox' }),
      ev(d, 10, 30, 30, { app: 'Firefox', title: 'Lecture - YouTube — Mozilla Firefox' }),
      ev(d, 11, 0, 30, { app: 'Thunderbird', title: 'Inbox' }),
      ev(d, 11, 30, 30, { app: 'xterm', title: 'bash' }));
    afk.push(ev(d, 9, 0, 165, { status: 'not-afk' }), ev(d, 11, 45, 15, { status: 'afk' }));
    web.push(
      ev(d, 10, 0, 30, { url: 'https://github.com/zorvek/zorvek', title: 'zorvek/zorvek', audible: false, incognito: false }),
      ev(d, 10, 30, 30, { url: 'https://www.youtube.com/watch?v=1', title: 'Lecture', audible: true, incognito: false }));
  }
  await call(base, 'POST', `/buckets/${WINDOW}/events`, windows);
  await call(base, 'POST', `/buckets/${AFK}/events`, afk);
  await call(base, 'POST', `/buckets/${WEB}/events`, web);
}

// Debian's chromium, headless, through the dashboard's playwright-core.
export async function launchBrowser(options = {}) {
  const require = createRequire(join(resolve(process.env.ZV_WEBUI_MODULES), 'noop.js'));
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', ...options, args: ['--no-sandbox', ...(options.args ?? [])] });
}

// A page that records its errors: failed scripts and console errors.
export async function openPage(browser, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, timezoneId: 'UTC', locale: 'en-GB', ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  return { context, page, errors };
}

// A duration as the dashboard writes it, for whole minutes: "16h 30m".
export function durationText(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor(seconds / 60) % 60;
  return [h ? `${h}h` : '', m ? `${m}m` : ''].filter(Boolean).join(' ');
}

// Posts `events` to a bucket in batches.
export async function post(base, bucket, events, batch = 5000) {
  for (let i = 0; i < events.length; i += batch) {
    await call(base, 'POST', `/buckets/${bucket}/events`, events.slice(i, i + batch));
  }
}

// For the tests of one file: a server (holding the week of `fill` unless `week` is false) and a
// browser, started before the tests and ended after them; then `setup(session)` runs, in the same
// hook. The object returned holds them as `server` and `browser` once they are up.
export function dashboardSession({ week = true, launch, setup } = {}) {
  const session = {};
  before(async () => {
    session.server = await startServer(process.env.ZV_BIN_DIR);
    if (week) await fill(session.server.base);
    session.browser = await launchBrowser(launch);
    if (setup) await setup(session);
  });
  after(async () => {
    if (session.browser) await session.browser.close();
    if (session.server) await session.server.stop();
  });
  return session;
}
