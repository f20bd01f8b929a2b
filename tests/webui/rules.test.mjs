// How the dashboard reads the server's refusal of a pattern: the engine's own words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorDetail, isRegexError } from '../../webui/src/lib/rules.js';

test('the refusal of a pattern is read down to what the engine says', () => {
  const cases = [
    // categorize's text, with its lone quote before the engine's words
    ["RegexCompileError(\"Failed to compile regex string 'Wikipedia|(Interval': 'Parsing error at position 19: missing closing parenthesis\")",
      'Parsing error at position 19: missing closing parenthesis'],
    // filter_keyvals_regex's text, and a backslash of the pattern written twice in the quoted form
    ["RegexCompileError(\"Failed to compile regex string '[\\\\d-z': Parsing error at position 5: missing terminating ] for character class\")",
      'Parsing error at position 5: missing terminating ] for character class'],
    ['RegexCompileError("another \\"text\\"")', 'another "text"'],
    ['VariableNotDefined("x")', 'VariableNotDefined("x")'],
  ];
  for (const [message, detail] of cases) assert.equal(errorDetail({ status: 400, message }), detail);
  assert.equal(isRegexError({ status: 400, message: cases[0][0] }), true);
  assert.equal(isRegexError({ status: 400, message: 'VariableNotDefined("x")' }), false);
  assert.equal(isRegexError({ status: 500, message: cases[0][0] }), false);
});
