// The timeline zoomed out over a dense week: every event of the range in view is fetched and
// drawn, so no day looks empty that is not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, dashboardSession, openPage, post } from './fixture.mjs';

const BUCKET = 'zv-watcher-window_dense';
// An event of 20 s every 26 s from 27 November to 6 December: about 3,300 a day.
const FROM = Date.UTC(2026, 10, 27);
const TO = Date.UTC(2026, 11, 6);
const STEP = 26 * 1000;

const session = dashboardSession({
  week: false,
  setup: async ({ server }) => {
    await call(server.base, 'POST', `/buckets/${BUCKET}`, { id: BUCKET, type: 'currentwindow', client: 'test', hostname: 'dense' });
    const events = [];
    for (let t = FROM, i = 0; t < TO; t += STEP, i++) {
      events.push({ timestamp: new Date(t).toISOString(), duration: 20, data: { app: i % 2 ? 'Firefox' : 'Terminal', title: `item ${i % 50}` } });
    }
    await post(server.base, BUCKET, events);
  },
});

test('eight days of dense events are all drawn', async () => {
  const { page, errors } = await openPage(session.browser);
  await page.goto(`${session.server.base}/#/timeline/2026-12-01`);
  await page.locator('#tl-events svg.tl-lane').waitFor();
  for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Zoom out' }).click();
  // 1 December 16:00 ± 4 days.
  await page.locator('.timeline .subtitle', { hasText: /27 Nov 2026.*5 Dec 2026/ }).waitFor();
  await page.waitForFunction(() => /^[\d,]+ events$/.test(document.querySelector('#tl-events [role=status]').textContent));
  const count = Number((await page.locator('#tl-events [role=status]').textContent()).replace(/\D/g, ''));
  const inView = Math.floor((8 * 86400 * 1000) / STEP);
  assert.ok(Math.abs(count - inView) <= 2, `${count} events of about ${inView}`);
  assert.equal(await page.getByTestId('timeline-cut').count(), 0);
  // Columns of the lane (1000 across the 8 days) that hold a drawn event or group.
  const covered = await page.locator('#tl-events svg.tl-lane').evaluate((svg) => {
    const columns = new Set();
    for (const r of svg.querySelectorAll('rect.ev, rect.ev-group')) {
      const x = Number(r.getAttribute('x'));
      const w = Number(r.getAttribute('width'));
      for (let c = Math.floor(x); c < Math.ceil(x + w); c++) columns.add(c);
    }
    return columns.size;
  });
  assert.ok(covered >= 990, `${covered} of 1000 columns drawn`);
  // A group of many narrow events zooms into them.
  await page.locator('#tl-events rect.ev-group').nth(10).click();
  await page.waitForFunction(() => document.querySelectorAll('#tl-events rect.ev').length > 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});
