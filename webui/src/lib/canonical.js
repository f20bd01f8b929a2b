// Builder of the canonical events query: the text, in the server's query language, that leaves in
// the variable `events` the not-AFK window events of one host, categorized by the category rules.
// The notification program builds the same text, so both report the same numbers.

// The application names under which each browser's windows appear in window events.
export const BROWSER_APP_NAMES = [
  ['firefox', ['Firefox', 'Firefox.exe', 'firefox', 'firefox.exe', 'Firefox Developer Edition',
    'firefoxdeveloperedition', 'Firefox-esr', 'Firefox Beta', 'Nightly', 'org.mozilla.firefox']],
  ['chrome', ['Google Chrome', 'Google-chrome', 'chrome.exe', 'google-chrome-stable', 'Chromium',
    'Chromium-browser', 'Chromium-browser-chromium', 'chromium.exe', 'Google-chrome-beta',
    'Google-chrome-unstable', 'Brave-browser']],
  ['opera', ['opera.exe', 'Opera']],
  ['brave', ['brave.exe']],
  ['edge', ['msedge.exe', 'Microsoft Edge']],
  ['vivaldi', ['Vivaldi-stable', 'Vivaldi-snapshot', 'vivaldi.exe']],
];

// A text as the inside of a string literal of the query language: the lexer decodes only a
// backslash before a double quote, so that is the one change made.
export function quote(text) {
  return String(text).replaceAll('"', '\\"');
}

// A text that ends in a backslash cannot be written as a literal: its closing quote would be read
// as part of the text.
export function writable(text) {
  return !String(text).endsWith('\\');
}

function stringList(items) {
  return '[' + items.map((s) => '"' + quote(s) + '"').join(',') + ']';
}

// The rules whose texts can all be written; the others are reported through `skipped`.
export function usableRules(rules, skipped = () => {}) {
  return rules.filter(([path, rule]) => {
    const texts = [...path, rule.type, rule.type === 'none' ? '' : rule.regex ?? ''];
    if (texts.every(writable)) return true;
    skipped(path);
    return false;
  });
}

// The list of [category path, rule] pairs as the argument of `categorize`.
export function classRulesJson(rules) {
  const pairs = rules.map(([path, rule]) => {
    const pathText = '[' + path.map((n) => '"' + quote(n) + '"').join(', ') + ']';
    const members = ['"type": "' + quote(rule.type) + '"'];
    if (rule.type !== 'none') members.push('"regex": "' + quote(rule.regex ?? '') + '"');
    members.push('"ignore_case": ' + (rule.ignore_case ? 'true' : 'false'));
    return '[' + pathText + ', {' + members.join(', ') + '}]';
  });
  return '[' + pairs.join(', ') + ']';
}

function browserStatements(browserBucketIds) {
  let text = 'browser_events = [];';
  let blocks = 0;
  for (const id of browserBucketIds) {
    for (const [key, names] of BROWSER_APP_NAMES) {
      if (!id.includes(key)) continue;
      if (blocks > 0) text += ';';
      text +=
        `\nevents_${key} = flood(query_bucket("${quote(id)}"));` +
        `\nwindow_${key} = filter_keyvals(events, "app", ${stringList(names)});` +
        `\nevents_${key} = filter_period_intersect(events_${key}, window_${key});` +
        `\nevents_${key} = split_url_events(events_${key});` +
        `\nbrowser_events = concat(browser_events, events_${key});` +
        `\nbrowser_events = sort_by_timestamp(browser_events)`;
      blocks++;
    }
  }
  return text;
}

function categoryFilterText(filter) {
  return '[' + filter.map(stringList).join(',') + ']';
}

// params: {windowBucketId, afkBucketId, alwaysActivePattern (string or null/undefined),
//          browserBucketIds, classRules, categoryFilter, afkFilter, audibleAsActive}
// or, for one bucket of application-usage events: {appBucketId, classRules, categoryFilter}.
export function canonicalEventsQuery(params) {
  const rules = params.classRules ?? [];
  const filter = params.categoryFilter ?? [];
  const parts = [];
  if (params.appBucketId !== undefined) {
    parts.push(`events = flood(query_bucket(find_bucket("${quote(params.appBucketId)}")))`);
    parts.push('events = merge_events_by_keys(events, ["app"])');
  } else {
    const browsers = params.browserBucketIds ?? [];
    parts.push(`events = flood(query_bucket(find_bucket("${quote(params.windowBucketId)}")))`);
    if (params.afkFilter) {
      let afk =
        `not_afk = flood(query_bucket(find_bucket("${quote(params.afkBucketId)}")));\n` +
        'not_afk = filter_keyvals(not_afk, "status", ["not-afk"])';
      const pattern = params.alwaysActivePattern;
      if (typeof pattern === 'string') {
        const p = quote(pattern);
        afk +=
          `;\nnot_treat_as_afk = filter_keyvals_regex(events, "app", "${p}");` +
          '\nnot_afk = period_union(not_afk, not_treat_as_afk);' +
          `\nnot_treat_as_afk = filter_keyvals_regex(events, "title", "${p}");` +
          '\nnot_afk = period_union(not_afk, not_treat_as_afk)';
      }
      parts.push(afk);
    }
    if (browsers.length > 0) parts.push(browserStatements(browsers));
    // Audible tabs extend the not-AFK time only where there is one to extend.
    if (browsers.length > 0 && params.audibleAsActive && params.afkFilter) {
      parts.push(
        'audible_events = filter_keyvals(browser_events, "audible", [true]);\n' +
          'not_afk = period_union(not_afk, audible_events)');
    }
    if (params.afkFilter) parts.push('events = filter_period_intersect(events, not_afk)');
  }
  if (rules.length > 0) parts.push(`events = categorize(events, ${classRulesJson(rules)});`);
  if (filter.length > 0) {
    parts.push(`events = filter_keyvals(events, "$category", ${categoryFilterText(filter)})`);
  }
  return parts.join(';\n');
}
