// The dashboard's builder of the canonical events query: the texts the notification program's
// builder gives for the same parameters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { canonicalEventsQuery, classRulesJson, quote, usableRules } from '../../webui/src/lib/canonical.js';
import { classRules, DEFAULT_CLASSES, readClasses } from '../../webui/src/lib/classes.js';

// The table the C++ builder's test reads too (client/canonical_query_test.cc): parameters in the
// C++ names, and the text both builders must give.
const table = JSON.parse(readFileSync(new URL('../data/canonical_queries.json', import.meta.url), 'utf8'));
const fromTable = (p) => ({
  windowBucketId: p.window_bucket_id, afkBucketId: p.afk_bucket_id, appBucketId: p.app_bucket_id,
  alwaysActivePattern: p.always_active_pattern, browserBucketIds: p.browser_bucket_ids ?? [],
  classRules: p.class_rules ?? [], categoryFilter: p.category_filter ?? [],
  afkFilter: p.afk_filter ?? false, audibleAsActive: p.audible_as_active ?? false,
});

test('the shared table: the same text as the C++ builder for every case', () => {
  assert.ok(table.length > 0);
  for (const c of table) assert.equal(canonicalEventsQuery(fromTable(c.params)), c.query, c.name);
});

const rule = (regex, ignore_case = false) => ({ type: 'regex', regex, ignore_case });
const desktop = (extra = {}) => ({
  windowBucketId: 'zv-watcher-window_h', afkBucketId: 'zv-watcher-afk_h', browserBucketIds: [],
  classRules: [[['Work'], rule('vim')]], categoryFilter: [], afkFilter: true, audibleAsActive: true, ...extra,
});

test('the desktop form as the notification program fills it', () => {
  assert.equal(canonicalEventsQuery(desktop()), [
    'events = flood(query_bucket(find_bucket("zv-watcher-window_h")));',
    'not_afk = flood(query_bucket(find_bucket("zv-watcher-afk_h")));',
    'not_afk = filter_keyvals(not_afk, "status", ["not-afk"]);',
    'events = filter_period_intersect(events, not_afk);',
    'events = categorize(events, [[["Work"], {"type": "regex", "regex": "vim", "ignore_case": false}]]);',
  ].join('\n'));
});

test('nothing but the window bucket', () => {
  assert.equal(canonicalEventsQuery(desktop({ classRules: [], afkFilter: false })),
    'events = flood(query_bucket(find_bucket("zv-watcher-window_h")))');
});

test('rules and a category filter meet as ";;"', () => {
  const text = canonicalEventsQuery(desktop({ afkFilter: false, categoryFilter: [['Work', 'Programming'], ['Media']] }));
  assert.ok(text.includes(');;\nevents = filter_keyvals(events, "$category", [["Work","Programming"],["Media"]])'));
  assert.ok(text.endsWith(']])'));
});

test('the always-active pattern, also when empty, and only with the AFK filter', () => {
  const text = canonicalEventsQuery(desktop({ alwaysActivePattern: '' }));
  assert.ok(text.includes(';\nnot_treat_as_afk = filter_keyvals_regex(events, "app", "");\nnot_afk = period_union(not_afk, not_treat_as_afk);\n'
    + 'not_treat_as_afk = filter_keyvals_regex(events, "title", "");\nnot_afk = period_union(not_afk, not_treat_as_afk);\n'));
  assert.ok(!canonicalEventsQuery(desktop({ alwaysActivePattern: 'x', afkFilter: false })).includes('not_afk'));
});

test('double quotes get a backslash, backslashes stay single', () => {
  assert.equal(quote('a"b\\c'), 'a\\"b\\c');
  const text = canonicalEventsQuery(desktop({ windowBucketId: 'w"1\\x', classRules: [] }));
  assert.ok(text.startsWith('events = flood(query_bucket(find_bucket("w\\"1\\x")))'));
});

test('browser blocks in id order, separated by ";", audible time only with the AFK filter', () => {
  const text = canonicalEventsQuery(desktop({ browserBucketIds: ['zv-watcher-web-chrome_h', 'zv-watcher-web-firefox_h', 'other'] }));
  const chrome = text.indexOf('events_chrome = flood(query_bucket("zv-watcher-web-chrome_h"));');
  const firefox = text.indexOf(';\nevents_firefox = flood(query_bucket("zv-watcher-web-firefox_h"));');
  assert.ok(chrome > 0 && firefox > chrome);
  assert.ok(text.includes('window_chrome = filter_keyvals(events, "app", ["Google Chrome","Google-chrome",'));
  assert.ok(text.includes('audible_events = filter_keyvals(browser_events, "audible", [true]);\nnot_afk = period_union(not_afk, audible_events);\n'));
  assert.ok(!canonicalEventsQuery(desktop({ browserBucketIds: ['b-opera'], audibleAsActive: false })).includes('audible'));
  assert.ok(canonicalEventsQuery(desktop({ browserBucketIds: ['none'] })).includes(';\nbrowser_events = [];;\n'));
});

test('the opera row, and an id with several keys gives its blocks in table order', () => {
  const text = canonicalEventsQuery(desktop({ browserBucketIds: ['brave-opera'], classRules: [] }));
  assert.ok(text.includes('window_opera = filter_keyvals(events, "app", ["opera.exe","Opera"])'));
  assert.ok(text.indexOf('events_opera') < text.indexOf('events_brave'));
});

test('a rule of type none has no regex member; "None" keeps it', () => {
  assert.equal(classRulesJson([[['A', 'B'], { type: 'none', ignore_case: true }]]),
    '[[["A", "B"], {"type": "none", "ignore_case": true}]]');
  assert.equal(classRulesJson([[['A'], { type: 'None', regex: 'x', ignore_case: false }]]),
    '[[["A"], {"type": "None", "regex": "x", "ignore_case": false}]]');
});

test('the one-bucket form merges by app and never names not_afk', () => {
  const text = canonicalEventsQuery({ appBucketId: 'apps', classRules: [], categoryFilter: [], afkFilter: true, browserBucketIds: ['x-chrome'] });
  assert.equal(text, 'events = flood(query_bucket(find_bucket("apps")));\nevents = merge_events_by_keys(events, ["app"])');
});

test('rules whose texts end in a backslash are left out', () => {
  const left = [];
  const kept = usableRules([[['A'], rule('x\\')], [['B\\'], rule('y')], [['C'], rule('z')]], (p) => left.push(p.join('>')));
  assert.deepEqual(kept.map(([p]) => p[0]), ['C']);
  assert.deepEqual(left, ['A', 'B\\']);
});

test('the classes setting: only a wholly valid list is used, else the built-in rules', () => {
  assert.equal(classRules(null), DEFAULT_CLASSES);
  assert.equal(classRules([]), DEFAULT_CLASSES);
  assert.equal(classRules({}), DEFAULT_CLASSES);
  assert.equal(readClasses([{ name: ['A'], rule: { type: 'regex' } }, { name: ['B'] }]), null);
  assert.equal(readClasses([{ id: 1.5, name: ['A'], rule: { type: 'regex' } }]), null);
  assert.equal(readClasses([{ id: 3000000000, name: ['A'], rule: { type: 'regex' } }]), null);
  assert.deepEqual(classRules([{ name: ['A'], rule: { type: 'regex' }, data: null }]),
    [[['A'], { type: 'regex', regex: '', ignore_case: false }]]);
  assert.equal(DEFAULT_CLASSES.length, 13);
});
