// The dashboard in a phone-width window (390 CSS pixels): no view is wider than the window,
// the buckets' buttons are on screen, and text keeps a readable size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dashboardSession, openPage, WEEK } from './fixture.mjs';

const WIDTH = 390;
let page;
let errors;
const session = dashboardSession({
  setup: async ({ browser }) => {
    ({ page, errors } = await openPage(browser, { viewport: { width: WIDTH, height: 844 }, isMobile: true, hasTouch: true }));
  },
});

// What does not fit: the page's width, and every visible text smaller than 12 CSS pixels.
function misfits() {
  return page.evaluate(() => {
    const out = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) out.push(`page is ${document.documentElement.scrollWidth} px wide`);
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!n.textContent.trim() || el.closest('.sr-only, option, [aria-hidden=true] .minor')) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 || getComputedStyle(el).visibility === 'hidden') continue;
      const size = parseFloat(getComputedStyle(el).fontSize);
      if (size < 12) out.push(`${size}px text "${n.textContent.trim().slice(0, 30)}"`);
    }
    return out;
  });
}

for (const view of [`activity/week/${WEEK}`, 'activity/day/2026-12-01', 'timeline/2026-12-01', 'buckets', 'query', 'settings']) {
  test(`${view} fits a phone`, async () => {
    await page.goto(`${session.server.base}/#/${view}`);
    await page.locator('main h1').waitFor();
    await page.waitForLoadState('networkidle');
    assert.deepEqual(await misfits(), []);
    assert.deepEqual(errors.splice(0), []);
  });
}

test('the buckets table folds into rows with every button on screen', async () => {
  await page.goto(`${session.server.base}/#/buckets`);
  await page.locator('.buckets-table').waitFor();
  for (const button of await page.locator('.buckets-table button').all()) {
    const box = await button.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= WIDTH, `${await button.textContent()} at ${box.x}+${box.width}`);
  }
  await page.locator('.buckets-table button', { hasText: 'Details' }).first().click();
  await page.getByTestId('bucket-count').waitFor();
  assert.deepEqual(await misfits(), []);
  assert.deepEqual(errors.splice(0), []);
});
