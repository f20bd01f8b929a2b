// What the timeline's lanes draw of the raw events of a bucket.

// Events fetched per bucket and range. The server gives the newest first, so what a larger range
// leaves out is its oldest part; the view says so and marks that part.
export const LIMIT = 100000;
// Units across a lane: events narrower than one are drawn together with their neighbours.
export const WIDTH = 1000;

// An answer of at most `limit` + 1 events (newest first) as {events, cutBefore}: at most `limit`
// events, and the time of the oldest of them when there were more, else null.
export function limited(events, limit = LIMIT) {
  if (events.length <= limit) return { events, cutBefore: null };
  const kept = events.slice(0, limit);
  return { events: kept, cutBefore: new Date(kept[kept.length - 1].timestamp).getTime() };
}

// What one lane draws for `events` ({event, start: its time in ms}, oldest first) in
// [start, end): a box per event that is at least one unit wide, and one box per unit column for
// the narrower ones in it ({count, from, to} when it holds more than one), so that no stretch
// with events looks empty however far the view is zoomed out, and a lane never draws more than a
// few thousand boxes.
export function laneBoxes(events, start, end) {
  const scale = WIDTH / (end - start);
  const boxes = [];
  let group = null;
  const close = () => {
    if (!group) return;
    boxes.push(group.count === 1
      ? { x: group.x, w: Math.max(1, group.x1 - group.x), event: group.first }
      : { x: group.x, w: Math.max(1, group.x1 - group.x), count: group.count, from: group.from, to: group.to, first: group.first });
    group = null;
  };
  for (const e of events) {
    const t0 = e.start;
    const t1 = t0 + e.event.duration * 1000;
    if (t1 < start || t0 > end) continue;
    const x0 = Math.max(0, (t0 - start) * scale);
    const x1 = Math.min(WIDTH, (t1 - start) * scale);
    if (x1 - x0 >= 1) {
      close();
      boxes.push({ x: x0, w: x1 - x0, event: e.event });
      continue;
    }
    const column = Math.floor(x0);
    if (group && group.column === column) {
      group.count++;
      group.x1 = Math.max(group.x1, x1);
      group.to = Math.max(group.to, t1);
    } else {
      close();
      group = { column, x: x0, x1, count: 1, first: e.event, from: t0, to: t1 };
    }
  }
  close();
  return boxes;
}
