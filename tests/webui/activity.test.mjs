// The Activity view as a person uses it day to day: time at the computer and away, the week's
// days leading to each day, hover texts on the lanes, and figures that follow the present while
// the page is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AFK, call, dashboardSession, durationText, HOST, openPage, PER_DAY, WEEK, WINDOW } from './fixture.mjs';

const session = dashboardSession();

// A new page on the fixture's week, its figures on screen.
async function openWeek() {
  const opened = await openPage(session.browser);
  await opened.page.goto(`${session.server.base}/#/activity/week/${WEEK}`);
  await opened.page.getByTestId('active-total').waitFor();
  return opened;
}

// Each test ends with no error on its page, and closes it.
async function done({ page, errors }) {
  assert.deepEqual(errors, []);
  await page.context().close();
}

test('time at the computer and away, per day and for the week', async () => {
  const { page, errors } = await openPage(session.browser);
  await page.goto(`${session.server.base}/#/activity/week/${WEEK}`);
  await page.getByTestId('away-total').waitFor();
  // Each active day: 2h 45m not AFK, 15m AFK; Sunday has nothing.
  assert.equal(await page.getByTestId('away-total').textContent(), '1h 30m');
  const rows = await page.locator('#act-presence tbody tr').allTextContents();
  assert.equal(rows.length, 7);
  assert.match(rows[0], /Monday.*2h 45m\s*15m/);
  assert.match(rows[6], /Sunday.*0s\s*0s/);
  assert.match(await page.locator('#act-presence tfoot').textContent(), /Week\s*16h 30m\s*1h 30m/);
  await page.goto(`${session.server.base}/#/activity/day/2026-12-02`);
  await page.getByTestId('away-total').filter({ hasText: '15m' }).waitFor();
  await done({ page, errors });
});

test('the lanes are one picture per day, with the text of a span made when it is hovered', async () => {
  const { page, errors } = await openWeek();
  // Nothing per span in the document: no shape, no prepared text.
  assert.equal(await page.locator('#act-timeline rect, #act-timeline title').count(), 0);
  assert.equal(await page.locator('#act-timeline canvas').count(), 7);
  const lane = page.locator('#act-timeline canvas').nth(1);
  const box = await lane.boundingBox();
  // 09:30 on a day that starts at 04:00.
  await page.mouse.move(box.x + (box.width * 5.5) / 24, box.y + box.height / 2);
  const tip = page.locator('#act-timeline [role=tooltip]');
  await tip.waitFor();
  assert.equal(await tip.textContent(), 'Work: 09:00–10:30 (1h 30m)');
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await tip.waitFor({ state: 'detached' });
  await done({ page, errors });
});

test("a span's text is reached from the keyboard, and hover text stays under the pointer and goes with Escape", async () => {
  const { page, errors } = await openWeek();
  const lane = page.locator('#act-timeline .lane').nth(1);
  const tip = page.locator('#act-timeline [role=tooltip]');
  // Tuesday's spans, from the keyboard: the text shows, and is the slider's value.
  await lane.focus();
  assert.equal(await lane.getAttribute('role'), 'slider');
  assert.equal(await lane.getAttribute('aria-label'), 'Tue 1 Dec: 2h 45m active');
  const steps = [
    ['ArrowRight', 'Work: 09:00–10:30 (1h 30m)'], ['ArrowRight', 'Media: 10:30–11:00 (30m)'],
    ['End', 'Uncategorized: 11:30–11:45 (15m)'], ['ArrowRight', 'Uncategorized: 11:30–11:45 (15m)'],
    ['ArrowLeft', 'Comms: 11:00–11:30 (30m)'], ['Home', 'Work: 09:00–10:30 (1h 30m)'],
  ];
  for (const [key, text] of steps) {
    await page.keyboard.press(key);
    assert.equal(await tip.textContent(), text, key);
    assert.equal(await lane.getAttribute('aria-valuetext'), text, key);
  }
  await page.keyboard.press('Escape');
  await tip.waitFor({ state: 'detached' });
  // The text stays inside the lane wherever its span is.
  await page.keyboard.press('End');
  const [l, t] = [await lane.boundingBox(), await tip.boundingBox()];
  assert.ok(t.x >= l.x && t.x + t.width <= l.x + l.width, `${t.x}+${t.width} in ${l.x}+${l.width}`);
  await page.keyboard.press('Tab');
  await tip.waitFor({ state: 'detached' });

  // The pointer: onto the text and it stays; Escape hides it until the pointer leaves the span.
  const box = await lane.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + (box.width * 5.5) / 24, y);
  await tip.waitFor();
  const over = await tip.boundingBox();
  await page.mouse.move(over.x + over.width / 2, box.y - 2, { steps: 4 });
  await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2, { steps: 4 });
  assert.equal(await tip.textContent(), 'Work: 09:00–10:30 (1h 30m)');
  await page.mouse.move(box.x + (box.width * 5.5) / 24, y);
  await page.keyboard.press('Escape');
  await tip.waitFor({ state: 'detached' });
  await page.mouse.move(box.x + (box.width * 5.6) / 24, y);
  assert.equal(await tip.count(), 0);
  // 10:45, in the next span.
  await page.mouse.move(box.x + (box.width * 6.75) / 24, y);
  assert.equal(await tip.textContent(), 'Media: 10:30–11:00 (30m)');
  await done({ page, errors });
});

test('a day of the week view opens that day', async () => {
  const { page, errors } = await openWeek();
  await page.locator('#act-timeline').getByRole('link', { name: 'Tue 1 Dec' }).click();
  await page.waitForFunction(() => location.hash.startsWith('#/activity/day/2026-12-01'));
  await page.getByTestId('active-total').filter({ hasText: durationText(PER_DAY.total) }).waitFor();
  assert.match(await page.locator('.activity .subtitle').textContent(), /Tuesday.*1 December 2026/);
  // The lane itself leads there too.
  await page.goBack();
  await page.locator('#act-timeline canvas').nth(3).click();
  await page.waitForFunction(() => location.hash.startsWith('#/activity/day/2026-12-03'));
  await page.locator('.activity .subtitle', { hasText: 'Thursday' }).waitFor();
  await done({ page, errors });
});

test('a range that holds the present follows it once a minute while the page is seen', async () => {
  const { page, errors } = await openPage(session.browser);
  // Saturday of the fixture's week, 12:10: its activity ended at 12:00.
  await page.clock.install({ time: new Date('2026-12-05T12:10:00Z') });
  let queries = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/0/query/')) queries++; });
  await page.goto(`${session.server.base}/#/activity/day/2026-12-05/${HOST}`);
  const total = page.getByTestId('active-total');
  await total.filter({ hasText: durationText(PER_DAY.total) }).waitFor();

  // Ten more minutes of vim, at the computer.
  const at = '2026-12-05T12:00:00Z';
  await call(session.server.base, 'POST', `/buckets/${WINDOW}/events`, [{ timestamp: at, duration: 600, data: { app: 'Terminal-vim', title: 'later - vim' } }]);
  await call(session.server.base, 'POST', `/buckets/${AFK}/events`, [{ timestamp: at, duration: 600, data: { status: 'not-afk' } }]);
  await page.clock.runFor(61 * 1000);
  await total.filter({ hasText: durationText(PER_DAY.total + 600) }).waitFor();

  // Hidden, the page asks nothing; shown again, it catches up at once.
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { get: () => 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const asked = queries;
  await page.clock.runFor(5 * 61 * 1000);
  assert.equal(queries, asked);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { get: () => 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitForFunction(() => document.querySelector('.activity').getAttribute('aria-busy') === 'false');
  assert.ok(queries > asked);

  // A past day stays as it is.
  await page.goto(`${session.server.base}/#/activity/day/2026-12-01/${HOST}`);
  await total.filter({ hasText: durationText(PER_DAY.total) }).waitFor();
  const before = queries;
  await page.clock.runFor(3 * 61 * 1000);
  assert.equal(queries, before);
  await done({ page, errors });
});
