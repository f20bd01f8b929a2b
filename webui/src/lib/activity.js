// The Activity view's data: the canonical events query of one host with the statements that sum
// it up per application, window title, category and browser domain, run once per day.
import { canonicalEventsQuery, quote, usableRules } from './canonical.js';
import { categoryName } from './format.js';

export const TITLE_LIMIT = 100;
export const DOMAIN_LIMIT = 100;

// The buckets of one host that the query reads.
export function hostBuckets(buckets, host) {
  const all = Object.values(buckets ?? {});
  const windowId = `zv-watcher-window_${host}`;
  const afkId = `zv-watcher-afk_${host}`;
  const has = (id) => all.some((b) => b.id === id);
  const browsers = all
    .filter((b) => b.type === 'web.tab.current' && (b.hostname === host || !b.hostname))
    .map((b) => b.id)
    .sort();
  return { windowId: has(windowId) ? windowId : null, afkId: has(afkId) ? afkId : null, browsers };
}

// Host names that have a window bucket, the server's own first.
export function activityHosts(buckets, ownHost) {
  const hosts = Object.values(buckets ?? {})
    .filter((b) => b.id.startsWith('zv-watcher-window_'))
    .map((b) => b.id.slice('zv-watcher-window_'.length))
    .sort();
  const unique = [...new Set(hosts)];
  if (ownHost && unique.includes(ownHost)) return [ownHost, ...unique.filter((h) => h !== ownHost)];
  return unique;
}

// The query text for one host. `rules` are the category rules; `skipped` hears of rules that
// cannot be written into the text.
export function activityQuery({ windowId, afkId, browsers, rules, alwaysActivePattern, skipped }) {
  const afk = afkId !== null;
  const usable = usableRules(rules, skipped);
  const pattern = typeof alwaysActivePattern === 'string' && !alwaysActivePattern.endsWith('\\')
    ? alwaysActivePattern : undefined;
  const base = canonicalEventsQuery({
    windowBucketId: windowId,
    afkBucketId: afkId ?? '',
    alwaysActivePattern: pattern,
    browserBucketIds: browsers,
    classRules: usable,
    categoryFilter: [],
    afkFilter: afk,
    // Audible tabs would add time the notification program does not count.
    audibleAsActive: false,
  });
  const lines = [base.endsWith(';') ? base : base + ';'];
  lines.push('duration = sum_durations(events);');
  lines.push('apps = sort_by_duration(merge_events_by_keys(events, ["app"]));');
  lines.push(`titles = limit_events(sort_by_duration(merge_events_by_keys(events, ["app", "title"])), ${TITLE_LIMIT});`);
  lines.push('cats = sort_by_duration(merge_events_by_keys(events, ["$category"]));');
  lines.push('active = period_union(events, []);');
  // Time at and away from the computer as the AFK bucket records it.
  if (afk) {
    lines.push(`afk_raw = flood(query_bucket(find_bucket("${quote(afkId)}")));`);
    lines.push('present = sum_durations(filter_keyvals(afk_raw, "status", ["not-afk"]));');
    lines.push('away = sum_durations(filter_keyvals(afk_raw, "status", ["afk"]));');
  } else {
    lines.push('present = [];');
    lines.push('away = [];');
  }
  // The active time of each top-level category, for the timeline's colours.
  const tops = topCategoryPaths(usable);
  const list = (items) => '[' + items.map((s) => '"' + quote(s) + '"').join(', ') + ']';
  tops.forEach(([, paths], i) => {
    lines.push(`tl_${i} = period_union(filter_keyvals(events, "$category", [${paths.map(list).join(', ')}]), []);`);
  });
  const timeline = tops.map(([top], i) => `"${quote(top)}": tl_${i}`).join(', ');
  if (browsers.length > 0) {
    if (afk) lines.push('browser_events = filter_period_intersect(browser_events, not_afk);');
    lines.push(`domains = limit_events(sort_by_duration(merge_events_by_keys(browser_events, ["$domain"])), ${DOMAIN_LIMIT});`);
  } else {
    lines.push('domains = [];');
  }
  lines.push(`RETURN = {"duration": duration, "apps": apps, "titles": titles, "cats": cats, "domains": domains, "active": active, "present": present, "away": away, "timeline": {${timeline}}};`);
  return lines.join('\n');
}

// Every category path the rules can give, grouped by top-level name; "Uncategorized" last.
export function topCategoryPaths(rules) {
  const groups = new Map();
  for (const [path] of rules) {
    if (path.length === 0) continue;
    const paths = groups.get(path[0]) ?? [];
    if (!paths.some((p) => p.length === path.length && p.every((n, i) => n === path[i]))) paths.push(path);
    groups.set(path[0], paths);
  }
  const uncategorized = groups.get('Uncategorized') ?? [];
  groups.delete('Uncategorized');
  if (!uncategorized.some((p) => p.length === 1)) uncategorized.push(['Uncategorized']);
  return [...groups.entries(), ['Uncategorized', uncategorized]];
}

function addTo(map, key, label, seconds, extra) {
  const entry = map.get(key);
  if (entry) entry.duration += seconds;
  else map.set(key, { key, label, duration: seconds, ...extra });
}

const byDuration = (a, b) => b.duration - a.duration;

// Sums the per-day results into what the view shows. `days` are the periods, in order.
export function summarize(results, days) {
  const apps = new Map();
  const titles = new Map();
  const cats = new Map();
  const tops = new Map();
  const domains = new Map();
  const perDay = [];
  let total = 0;
  // Null when there is no AFK bucket.
  let present = null;
  let away = null;
  const seconds = (v) => (typeof v === 'number' ? v : null);
  results.forEach((r, i) => {
    const duration = typeof r?.duration === 'number' ? r.duration : 0;
    total += duration;
    const dayPresent = seconds(r?.present);
    const dayAway = seconds(r?.away);
    if (dayPresent !== null) present = (present ?? 0) + dayPresent;
    if (dayAway !== null) away = (away ?? 0) + dayAway;
    const spans = (list) => (list ?? []).map((e) => ({ start: new Date(e.timestamp), duration: e.duration }));
    const byTop = Object.entries(r?.timeline ?? {}).map(([top, list]) => ({ top, spans: spans(list) }));
    perDay.push({ ...days[i], duration, present: dayPresent, away: dayAway, active: spans(r?.active), byTop });
    for (const e of r?.apps ?? []) addTo(apps, String(e.data.app), String(e.data.app), e.duration);
    for (const e of r?.titles ?? []) {
      const app = String(e.data.app);
      const title = String(e.data.title ?? '');
      addTo(titles, JSON.stringify([app, title]), title, e.duration, { app });
    }
    for (const e of r?.cats ?? []) {
      const name = categoryName(e.data.$category);
      addTo(cats, name, name, e.duration);
      addTo(tops, name.split(' > ')[0], name.split(' > ')[0], e.duration);
    }
    for (const e of r?.domains ?? []) {
      const d = String(e.data.$domain ?? '');
      addTo(domains, d, d, e.duration);
    }
  });
  return {
    total,
    present,
    away,
    perDay,
    apps: [...apps.values()].sort(byDuration),
    titles: [...titles.values()].sort(byDuration),
    categories: [...cats.values()].sort(byDuration),
    topCategories: [...tops.values()].sort(byDuration),
    domains: [...domains.values()].sort(byDuration),
  };
}
