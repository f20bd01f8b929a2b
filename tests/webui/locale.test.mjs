// The dashboard under the C locale and with languages written the POSIX way: the language that
// dates and numbers are written in is always one `Intl` accepts, and every view still shows its
// content. Chromium runs with --lang=C under LC_ALL=C, and each page sees a reported language
// (navigator.language) as a desktop webview reports it under such a locale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { languageTag, pickLocale } from '../../webui/src/lib/locale.js';
import { ACTIVE_DAYS, dashboardSession, durationText, openPage, PER_DAY, WEEK } from './fixture.mjs';

test('reported languages become tags that Intl accepts', () => {
  const cases = [
    ['C', null], ['C.UTF-8', null], ['POSIX', null], ['c', null], ['', null], [undefined, null],
    ['en_US', 'en-US'], ['en_US.UTF-8', 'en-US'], ['de_DE.UTF-8@euro', 'de-DE'], ['fr-CA', 'fr-CA'],
    ['en-us', 'en-US'], ['not a tag', null], ['x', null],
  ];
  for (const [reported, tag] of cases) assert.equal(languageTag(reported), tag, String(reported));
  assert.equal(pickLocale(['C', 'POSIX']), 'en-US');
  assert.equal(pickLocale(['C', 'sv_SE.UTF-8']), 'sv-SE');
  assert.equal(pickLocale([]), 'en-US');
});

const session = dashboardSession({ launch: { args: ['--lang=C'], env: { ...process.env, LANG: 'C', LC_ALL: 'C', LANGUAGE: '' } } });

for (const reported of ['C', 'C.UTF-8', 'POSIX', 'en_US', 'en_US.UTF-8', null]) {
  test(`every view shows its content when the browser reports ${reported ?? 'what --lang=C gives'}`, async () => {
    // No language of the test's own: the browser's, from --lang=C, unless the script says otherwise.
    const { context, page, errors } = await openPage(session.browser, { locale: undefined });
    if (reported !== null) {
      await context.addInitScript((lang) => {
        Object.defineProperty(Navigator.prototype, 'language', { get: () => lang, configurable: true });
        Object.defineProperty(Navigator.prototype, 'languages', { get: () => [lang], configurable: true });
      }, reported);
    }

    await page.goto(`${session.server.base}/#/activity/week/${WEEK}`);
    await page.getByTestId('active-total').waitFor();
    assert.equal(await page.getByTestId('active-total').textContent(), durationText(ACTIVE_DAYS * PER_DAY.total));
    assert.match(await page.locator('.activity .subtitle').textContent(), /^Week of \S.*2026/);
    const days = await page.locator('#act-timeline .lane-label').allTextContents();
    assert.equal(days.length, 7);
    assert.match(days[0], /Mon/);
    assert.ok(await page.locator('#act-chart canvas').count() > 0, 'the chart is drawn');

    await page.goto(`${session.server.base}/#/timeline/2026-12-01`);
    await page.waitForFunction(() => /\d+ events/.test(document.querySelector('#tl-events [role=status]')?.textContent ?? ''));
    assert.match(await page.locator('.timeline .subtitle').textContent(), /2026.*–.*2026/);

    await page.goto(`${session.server.base}/#/buckets`);
    await page.locator('.buckets-table').waitFor();
    assert.match(await page.locator('.buckets-table tbody').textContent(), /2026/);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
