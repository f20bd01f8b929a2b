// Category rules checked by the server, whose regular expressions are the ones that count: a
// rule it cannot compile is found and named, so that the editor can refuse it and the views can
// leave it out instead of failing as a whole.
import { api } from './api.js';
import { classRulesJson, quote } from './canonical.js';

// Any period will do: the checks read no bucket.
const PERIOD = '1970-01-01T00:00:00Z/1970-01-01T00:00:01Z';

// What the server says is wrong with a pattern: the engine's own words when it gives them
// ("Parsing error at position 19: missing closing parenthesis"), else its whole message.
export function errorDetail(error) {
  const m = /^RegexCompileError\("(.*)"\)$/s.exec(error?.message ?? '');
  if (!m) return error?.message ?? String(error);
  const text = m[1].replace(/\\(.)/g, '$1');
  const engine = /^Failed to compile regex string '.*': '?(.+)$/s.exec(text);
  return engine ? engine[1] : text;
}

export function isRegexError(error) {
  return error?.status === 400 && /^RegexCompileError/.test(error.message ?? '');
}

async function refusal(statement) {
  try {
    await api.query([PERIOD], [statement]);
    return null;
  } catch (error) {
    if (isRegexError(error)) return errorDetail(error);
    throw error;
  }
}

const categorizeWith = (rules) => `RETURN = categorize([], ${classRulesJson(rules)});`;

// The rules of `rules` ([path, rule] pairs) that the server refuses, each as {index, path,
// message}; none when all compile. One request checks them all; only when it fails is each rule
// checked on its own.
export async function refusedRules(rules) {
  if (rules.length === 0 || (await refusal(categorizeWith(rules))) === null) return [];
  const each = await Promise.all(rules.map((r) => refusal(categorizeWith([r]))));
  return each.flatMap((message, index) => (message === null ? [] : [{ index, path: rules[index][0], message }]));
}

// The server's complaint about an "always active" pattern, or null when it compiles.
export function patternRefusal(pattern) {
  return refusal(`RETURN = filter_keyvals_regex([], "app", "${quote(pattern)}");`);
}
