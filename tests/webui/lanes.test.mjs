// What the timeline's lanes draw of a bucket's events: the cut of a long answer, and boxes that
// merge events narrower than a unit of the lane.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { laneBoxes, limited } from '../../webui/src/lib/lanes.js';

const at = (s) => new Date(s * 1000).toISOString();

test('an answer longer than the limit keeps the newest events and says where it was cut', () => {
  const events = [{ timestamp: at(30) }, { timestamp: at(20) }, { timestamp: at(10) }];
  assert.deepEqual(limited(events, 3), { events, cutBefore: null });
  assert.deepEqual(limited(events, 2), { events: events.slice(0, 2), cutBefore: 20000 });
});

test('events of a unit or more get their own box; narrower ones share one per column', () => {
  // 1000 units over 1000 s: a unit is a second.
  const ev = (start, duration) => ({ start: start * 1000, event: { duration, id: start } });
  const events = [ev(-5, 10), ev(100, 10), ev(500.1, 0.2), ev(500.5, 0.2), ev(500.8, 0.1), ev(600.3, 0.2), ev(1200, 5)];
  const boxes = laneBoxes(events, 0, 1000 * 1000).map((b) => (b.event
    ? ['event', b.event.id, Math.round(b.x * 10) / 10, Math.round(b.w * 10) / 10]
    : ['group', b.count, Math.round(b.x * 10) / 10, b.from, b.to]));
  assert.deepEqual(boxes, [
    ['event', -5, 0, 5],
    ['event', 100, 100, 10],
    ['group', 3, 500.1, 500100, 500900],
    ['event', 600.3, 600.3, 1],
  ]);
});
