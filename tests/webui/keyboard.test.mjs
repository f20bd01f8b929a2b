// The dashboard from the keyboard alone, at the four sizes of a11y.mjs: every tab stop of every
// view, walked forwards with Tab and back with Shift+Tab, shows its focus ring whole and lies
// clear of the top bar; a removal or a confirmation leaves the focus on what comes next, never
// on the body. One browser with one page per size.
import { before, after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { AFK, call, dashboardSession, openPage, WEEK, WINDOW } from './fixture.mjs';
import { focusProblem, fromTheTop, SIZES, walk } from './a11y.mjs';

const session = dashboardSession();

let loads = 0;
async function open(page, hash) {
  await page.goto(`${session.server.base}/?load=${++loads}#/${hash}`);
  await page.locator('main h1').waitFor();
  await page.waitForLoadState('networkidle');
}

// The focused element's accessible name as a locator sees it, for the assertions.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? 'the body' : (el.getAttribute('aria-label') ?? el.textContent).trim();
});

// The focus is on `name`, with its ring whole and in view. A view moves it after its next paint
// at the latest, and until then it may still stand on the link or lane that opened the view, so
// the wait is for `name` itself; what the focus is on after the wait is what is checked.
async function expectFocus(page, name) {
  await page.waitForFunction((want) => {
    const el = document.activeElement;
    const now = el === document.body ? 'the body' : (el.getAttribute('aria-label') ?? el.textContent).trim();
    return now === want;
  }, name, { timeout: 2000 }).catch(() => {});
  assert.equal(await focused(page), name);
  assert.equal(await focusProblem(page), null);
}

const VIEWS = {
  'Activity, week': async (page) => {
    await open(page, `activity/week/${WEEK}`);
    await page.getByTestId('active-total').waitFor();
  },
  'Activity, day': async (page) => {
    await open(page, 'activity/day/2026-12-01');
    await page.getByTestId('active-total').waitFor();
  },
  Timeline: async (page) => {
    await open(page, 'timeline/2026-12-01');
    await page.locator('#tl-events rect.ev').first().waitFor();
    await page.locator('details.event-list summary').click();
  },
  'Buckets, one opened': async (page) => {
    await open(page, 'buckets');
    await page.getByRole('button', { name: `Details of ${WINDOW}` }).click();
    await page.locator('.bucket-details table').waitFor();
  },
  'Query with a result': async (page) => {
    await open(page, 'query');
    await page.getByLabel('Query', { exact: true }).fill(`RETURN = sort_by_timestamp(query_bucket("${WINDOW}"));`);
    await page.getByLabel(/^Periods/).fill('2026-12-01T00:00:00Z/2026-12-02T00:00:00Z');
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.locator('.result-table').waitFor();
  },
  Settings: async (page) => {
    await open(page, 'settings');
  },
};

for (const size of SIZES) {
  describe(size.name, () => {
    let page;
    let errors;
    before(async () => { ({ page, errors } = await openPage(session.browser, size.options)); });
    after(async () => { await page.context().close(); });

    for (const [view, reach] of Object.entries(VIEWS)) {
      test(`${view}: every stop forwards and back`, async () => {
        await reach(page);
        await fromTheTop(page);
        const forwards = await walk(page);
        const back = await walk(page, { back: true });
        assert.ok(forwards.stops > 5, `${forwards.stops} stops`);
        assert.equal(back.stops, forwards.stops);
        assert.deepEqual([...forwards.problems, ...back.problems.map((p) => `back: ${p}`)], []);
        assert.deepEqual(errors.splice(0), []);
      });
    }

    test('a bucket: Delete asks, Keep and Delete for good leave the focus on the row', async () => {
      const ids = [`a-${size.name}`, `b-${size.name}`].map((s) => s.replace(/\W/g, '-'));
      for (const id of ids) await call(session.server.base, 'POST', `/buckets/${id}`, { id, type: 'test', client: 'fixture', hostname: 'fixture' });
      await open(page, 'buckets');
      await page.getByRole('button', { name: `Delete ${ids[0]}` }).focus();
      await page.keyboard.press('Enter');
      await expectFocus(page, 'Keep');
      await page.keyboard.press('Enter');
      await expectFocus(page, `Delete ${ids[0]}`);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Shift+Tab');
      await expectFocus(page, 'Delete for good');
      await page.keyboard.press('Enter');
      await page.getByRole('rowheader', { name: ids[0] }).waitFor({ state: 'detached' });
      // The row that took its place.
      await expectFocus(page, `Delete ${ids[1]}`);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Enter');
      await page.getByRole('rowheader', { name: ids[1] }).waitFor({ state: 'detached' });
      await expectFocus(page, `Delete ${AFK}`);
      assert.deepEqual(errors.splice(0), []);
    });

    test('settings: a removed category or filter leaves the focus on the next one', async () => {
      await open(page, 'settings');
      const rows = page.locator('.classes-table tbody tr');
      const count = await rows.count();
      await page.getByRole('button', { name: 'Add category' }).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await page.getByLabel(`Category ${count + 1} name`).fill('One');
      await page.getByLabel(`Category ${count + 2} name`).fill('Two');
      // A row in the middle: the next row's button; the last row: the one before it.
      await page.getByRole('button', { name: 'Remove category One' }).focus();
      await page.keyboard.press('Enter');
      await expectFocus(page, 'Remove category Two');
      await page.keyboard.press('Enter');
      await expectFocus(page, `Remove category ${await page.getByLabel(`Category ${count} name`).inputValue()}`);

      await page.getByRole('button', { name: 'Add filter' }).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: 'Remove filter 1' }).focus();
      await page.keyboard.press('Enter');
      await expectFocus(page, 'Remove filter 1');
      await page.keyboard.press('Enter');
      // None left.
      await expectFocus(page, 'Add filter');
      assert.deepEqual(errors.splice(0), []);
    });

    test('a query run with Enter leaves the focus on its button', async () => {
      await open(page, 'query');
      await page.getByLabel(/^Periods/).fill('2026-12-01T00:00:00Z/2026-12-02T00:00:00Z');
      await page.getByRole('button', { name: 'Run query' }).focus();
      await page.keyboard.press('Enter');
      await page.locator('#q-result .period-result').waitFor();
      await expectFocus(page, 'Run query');
      assert.deepEqual(errors.splice(0), []);
    });

    test("a week's day opened with Enter leaves the focus on the view's heading", async () => {
      await open(page, `activity/week/${WEEK}`);
      await page.getByTestId('active-total').waitFor();
      await page.locator('#act-timeline').getByRole('link', { name: 'Tue 1 Dec' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => location.hash.startsWith('#/activity/day/2026-12-01'));
      await expectFocus(page, 'Activity');
      // A lane, too, opens its day with Enter.
      await page.goBack();
      await page.locator('#act-timeline .lane').nth(3).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => location.hash.startsWith('#/activity/day/2026-12-03'));
      await expectFocus(page, 'Activity');
      assert.deepEqual(errors.splice(0), []);
    });
  });
}
