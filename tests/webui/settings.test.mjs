// The settings as a person edits them: category rules checked by the server, whose regular
// expressions are the ones that count; a stored rule it cannot use, which the Activity view leaves
// out instead of failing; and the status and errors of a save.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ACTIVE_DAYS, call, dashboardSession, durationText, openPage, PER_DAY, WEEK } from './fixture.mjs';

let page;
let errors;
const session = dashboardSession({ setup: async ({ browser }) => { ({ page, errors } = await openPage(browser)); } });

// A fresh load of the page, so that it reads the settings the test has just stored.
let loads = 0;
async function open(hash) {
  await page.goto(`${session.server.base}/?load=${++loads}#/${hash}`);
  await page.locator('main h1').waitFor();
}

// The server's 400 answers to the checks show as failed requests in the console; nothing else may.
function noOtherErrors() {
  assert.deepEqual(errors.splice(0).filter((e) => !/status of 400/.test(e)), []);
}

async function addCategory(name, rule) {
  await page.getByRole('button', { name: 'Add category' }).click();
  const n = await page.locator('.classes-table tbody tr').count();
  await page.getByLabel(`Category ${n} name`).fill(name);
  await page.getByLabel(`Category ${n} rule`).fill(rule);
  return n;
}

test('the editor saves what the server can compile and refuses the rest, naming the rule', async () => {
  await open('settings');
  // The status line is there before anything is saved, so that screen readers announce it.
  assert.equal(await page.locator('#s-categories [role=status]').count(), 1);
  assert.equal(await page.locator('#s-categories [role=status]').textContent(), '');
  // Fine for the server, although the browser's own expressions refuse it.
  await addCategory('Reading > Wiki', '(?i)wikipedia');
  await page.getByRole('button', { name: 'Save categories' }).click();
  await page.locator('#s-categories [role=status]', { hasText: 'Saved.' }).waitFor();
  assert.equal((await call(session.server.base, 'GET', '/settings/classes')).at(-1).rule.regex, '(?i)wikipedia');

  // Refused by the server, although the browser's own expressions take the first.
  const cases = [['Work > Digits', '[\\d-z]'], ['Reading > Broken', 'Wikipedia|(Interval']];
  for (const [name, rule] of cases) {
    const before = await call(session.server.base, 'GET', '/settings/classes');
    const n = await addCategory(name, rule);
    await page.getByRole('button', { name: 'Save categories' }).click();
    const alert = page.locator('#s-categories [role=alert]');
    await alert.waitFor();
    assert.match(await alert.textContent(), new RegExp(`Not saved.*${name}`));
    assert.match(await page.locator('.classes-table tbody tr').nth(n - 1).textContent(), /The server cannot use this rule/);
    assert.equal(await page.getByLabel(`Category ${n} rule`).getAttribute('aria-invalid'), 'true');
    assert.notEqual(await page.locator('#s-categories [role=status]').textContent(), 'Saved.');
    assert.deepEqual(await call(session.server.base, 'GET', '/settings/classes'), before);
    await page.getByRole('button', { name: `Remove category ${name}` }).click();
  }
  noOtherErrors();
});

test('a stored rule the server cannot use leaves every other figure on screen and is named', async () => {
  await call(session.server.base, 'POST', '/settings/classes', [
    { id: 1, name: ['Work', 'Programming'], rule: { type: 'regex', regex: 'vim|GitHub' }, data: null },
    { id: 2, name: ['Reading', 'Wiki'], rule: { type: 'regex', regex: 'Wikipedia|(Interval' }, data: null },
  ]);
  await call(session.server.base, 'POST', '/settings/always_active_pattern', '(Zoom');
  await open(`activity/week/${WEEK}`);
  await page.getByTestId('active-total').waitFor();
  assert.equal(await page.getByTestId('active-total').textContent(), durationText(ACTIVE_DAYS * PER_DAY.total));
  assert.match(await page.locator('#act-categories').textContent(), /Work > Programming\s*9h/);
  const notices = await page.locator('.activity .notice[role=alert]').allTextContents();
  assert.equal(notices.length, 2);
  assert.match(notices[0], /“Reading > Wiki”.*cannot be used/);
  assert.match(notices[1], /“always active” pattern.*cannot be used/);
  assert.equal(await page.locator('.activity .error-box').count(), 0);
  // The editor marks the rule as soon as it opens.
  await page.locator('.activity .notice').getByRole('link', { name: 'Fix it in Settings' }).first().click();
  await page.locator('.classes-table tbody tr', { hasText: 'The server cannot use this rule' }).waitFor();
  assert.equal(await page.getByLabel('Category 2 rule').getAttribute('aria-invalid'), 'true');
  assert.equal(await page.getByLabel('Category 1 rule').getAttribute('aria-invalid'), null);
  noOtherErrors();
  await call(session.server.base, 'DELETE', '/settings/always_active_pattern');
});

test('a save whose reload fails says so; the next good reload clears the error', async () => {
  await open('settings');
  await page.route('**/api/0/settings', (route) => route.fulfill({
    status: 503, contentType: 'application/json', body: '{"message":"settings are not available"}',
  }));
  await page.getByLabel('Dark').check();
  await page.locator('#s-appearance [role=alert]', { hasText: 'settings are not available' }).waitFor();
  assert.notEqual(await page.locator('#s-appearance [role=status]').first().textContent(), 'Saved.');
  await page.locator('main > .error-box', { hasText: 'settings are not available' }).waitFor();

  await page.unroute('**/api/0/settings');
  await page.getByLabel('Light').check();
  await page.locator('#s-appearance [role=status]', { hasText: 'Saved.' }).first().waitFor();
  assert.equal(await page.locator('main > .error-box').count(), 0);
  assert.equal(await call(session.server.base, 'GET', '/settings/theme'), 'light');
  // The stored rule of the test before is checked again when the editor opens: 400 answers.
  assert.deepEqual(errors.splice(0).filter((e) => !/status of (400|503)/.test(e)), []);
});

test('a category score is set, kept with the other data of its class, and cleared', async () => {
  await call(session.server.base, 'POST', '/settings/classes', [
    { id: 1, name: ['Work'], rule: { type: 'regex', regex: 'Docs' }, data: { color: '#123456' } },
    { id: 2, name: ['Media'], rule: { type: 'regex', regex: 'YouTube' }, data: { score: '-1' } },
  ]);
  await open('settings');
  assert.equal(await page.getByLabel('Category 2 score').inputValue(), '-1');
  await page.getByLabel('Category 1 score').fill('high');
  assert.match(await page.locator('.classes-table tbody tr').first().textContent(), /The score must be a number/);
  assert.equal(await page.getByRole('button', { name: 'Save categories' }).isDisabled(), true);
  await page.getByLabel('Category 1 score').fill('1.5');
  await page.getByRole('button', { name: 'Save categories' }).click();
  await page.locator('#s-categories [role=status]', { hasText: 'Saved.' }).waitFor();
  let stored = await call(session.server.base, 'GET', '/settings/classes');
  assert.deepEqual(stored.map((c) => c.data), [{ color: '#123456', score: 1.5 }, { score: '-1' }]);

  // Read back as stored; an emptied field takes the score out, leaving the rest of the data.
  await open('settings');
  assert.equal(await page.getByLabel('Category 1 score').inputValue(), '1.5');
  await page.getByLabel('Category 1 score').fill('');
  await page.getByLabel('Category 2 score').fill('-2');
  await page.getByRole('button', { name: 'Save categories' }).click();
  await page.locator('#s-categories [role=status]', { hasText: 'Saved.' }).waitFor();
  stored = await call(session.server.base, 'GET', '/settings/classes');
  assert.deepEqual(stored.map((c) => c.data), [{ color: '#123456' }, { score: -2 }]);
  noOtherErrors();
});
