// Every view and state of the dashboard checked by axe-core in both themes at the four sizes of
// a11y.mjs, and by the checks that axe leaves to a person (a11y.mjs's pageProblems); any
// violation fails. One browser with one page per size, reused for every state.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, fill, launchBrowser, openPage, startServer, WEEK, WINDOW } from './fixture.mjs';
import { axeViolations, pageProblems, setTheme, SIZES, THEMES } from './a11y.mjs';

const KEY = 'the key';
let server;
let keyed;
let browser;

before(async () => {
  [server, keyed] = await Promise.all([
    startServer(process.env.ZV_BIN_DIR),
    startServer(process.env.ZV_BIN_DIR, { serverConfig: `[auth]\napi_key = "${KEY}"\n` }),
  ]);
  await fill(server.base);
  await call(server.base, 'POST', '/buckets/scratch', { id: 'scratch', type: 'test', client: 'fixture', hostname: 'fixture' });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  await Promise.all([server?.stop(), keyed?.stop()]);
});

let loads = 0;
async function open(page, base, hash) {
  await page.goto(`${base}/?load=${++loads}#/${hash}`);
  await page.locator('main h1').waitFor();
}

// Each state: how a page gets there from anywhere.
const STATES = {
  'Activity, week': async (page) => {
    await open(page, server.base, `activity/week/${WEEK}`);
    await page.getByTestId('active-total').waitFor();
    // A span's text, shown from the keyboard.
    await page.locator('#act-timeline .lane').nth(1).focus();
    await page.keyboard.press('ArrowRight');
    await page.locator('#act-timeline [role=tooltip]').waitFor();
  },
  'Activity, day': async (page) => {
    await open(page, server.base, 'activity/day/2026-12-01');
    await page.getByTestId('active-total').waitFor();
  },
  'Timeline with an event chosen': async (page) => {
    await open(page, server.base, 'timeline/2026-12-01');
    await page.locator('#tl-events rect.ev').nth(1).click();
    await page.locator('.event-detail').waitFor();
    await page.locator('details.event-list summary').click();
  },
  'Buckets, asked to confirm a delete': async (page) => {
    await open(page, server.base, 'buckets');
    await page.getByRole('button', { name: 'Delete scratch' }).click();
    await page.getByRole('button', { name: 'Keep' }).waitFor();
  },
  "A bucket's events": async (page) => {
    await open(page, server.base, 'buckets');
    await page.getByRole('button', { name: `Details of ${WINDOW}` }).click();
    await page.locator('.bucket-details table').waitFor();
  },
  'Query with a result': async (page) => {
    await open(page, server.base, 'query');
    await page.getByLabel('Query', { exact: true }).fill(`RETURN = sort_by_timestamp(query_bucket("${WINDOW}"));`);
    await page.getByLabel(/^Periods/).fill('2026-12-01T00:00:00Z/2026-12-02T00:00:00Z');
    await page.getByRole('button', { name: 'Run query' }).click();
    await page.locator('.result-table').waitFor();
  },
  'Settings, editing': async (page) => {
    await open(page, server.base, 'settings');
    await page.getByRole('button', { name: 'Add category' }).click();
    const n = await page.locator('.classes-table tbody tr').count();
    await page.getByLabel(`Category ${n} score`).fill('high');
    await page.getByRole('button', { name: 'Add filter' }).click();
  },
  'API key asked': async (page) => {
    await page.evaluate(() => sessionStorage.clear()).catch(() => {});
    await open(page, keyed.base, 'activity');
    await page.getByLabel('API key').waitFor();
  },
  'API key refused': async (page) => {
    await open(page, keyed.base, 'activity');
    await page.getByLabel('API key').fill('not the key');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('alert').filter({ hasText: 'The server refused this API key' }).waitFor();
  },
  'Server gone': async (page) => {
    await open(page, server.base, 'buckets');
    await page.route('**/api/0/**', (route) => route.abort('connectionrefused'));
    await page.evaluate(() => { location.hash = '#/query'; });
    await page.locator('main > .error-box').waitFor();
    await page.unrouteAll();
  },
};

for (const size of SIZES) {
  describe(size.name, () => {
    let page;
    let errors;
    before(async () => { ({ page, errors } = await openPage(browser, size.options)); });
    after(async () => { await page.context().close(); });

    for (const [state, reach] of Object.entries(STATES)) {
      test(state, async () => {
        await reach(page);
        await page.waitForLoadState('networkidle');
        const found = await pageProblems(page);
        for (const theme of THEMES) {
          await setTheme(page, theme);
          for (const v of await axeViolations(page)) found.push(`${theme}: ${v}`);
        }
        await setTheme(page, 'light');
        assert.deepEqual(found, []);
        // Refused requests show in the console; scripts fail nowhere.
        assert.deepEqual(errors.splice(0).filter((e) => !/Failed to load resource/.test(e)), []);
      });
    }
  });
}
