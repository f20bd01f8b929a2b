// The category classes: the setting "classes" that the dashboard edits and the notification
// program reads, a list of {id, name: [path...], rule: {type, regex, ignore_case}, data}.

// The built-in classes, one file shared with the notification program; bundled at build time.
import defaultClasses from '../../../models/default_classes.json' with { type: 'json' };

// Used when the server holds no usable classes: [name path, rule] pairs.
export const DEFAULT_CLASSES = defaultClasses.map((c) => [c.name, {
  type: c.rule.type,
  regex: c.rule.regex,
  ignore_case: c.rule.ignore_case,
}]);

export function defaultClassSettings() {
  return DEFAULT_CLASSES.map(([name, rule], i) => ({ id: i + 1, name: [...name], rule: { ...rule }, data: null }));
}

const isInt32 = (v) => Number.isInteger(v) && v >= -2147483648 && v <= 2147483647;

// The problem of one stored class, or null when it reads as the notification program reads it.
export function classProblem(c) {
  if (c === null || typeof c !== 'object' || Array.isArray(c)) return 'a class must be an object';
  if ('id' in c && c.id !== null && !isInt32(c.id)) return 'id must be a 32-bit integer';
  if (!Array.isArray(c.name) || !c.name.every((n) => typeof n === 'string')) {
    return 'name must be a list of texts';
  }
  const r = c.rule;
  if (r === null || typeof r !== 'object' || Array.isArray(r)) return 'rule must be an object';
  if (typeof r.type !== 'string') return 'rule type must be a text';
  if ('regex' in r && typeof r.regex !== 'string') return 'rule regex must be a text';
  if ('ignore_case' in r && typeof r.ignore_case !== 'boolean') return 'ignore_case must be true or false';
  return null;
}

// The value of the setting as a list of classes: the list when every element is valid, else
// null (then, as for the notification program, none of it is used).
export function readClasses(value) {
  if (!Array.isArray(value)) return null;
  return value.every((c) => classProblem(c) === null) ? value : null;
}

// The rules for `categorize`: those of the setting, or the built-in ones when it has none.
export function classRules(value) {
  const classes = readClasses(value);
  if (!classes || classes.length === 0) return DEFAULT_CLASSES;
  return classes.map((c) => [c.name, {
    type: c.rule.type,
    regex: c.rule.regex ?? '',
    ignore_case: c.rule.ignore_case ?? false,
  }]);
}
