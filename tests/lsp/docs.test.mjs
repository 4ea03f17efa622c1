// The example of docs/language-server.md, run as a new user would: the command it shows, with
// the built vorn first on the search path, prints the reply it shows.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { VORN } from './harness.mjs';

const DOC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'language-server.md');

test('the documented example prints the reply it shows', () => {
  const text = fs.readFileSync(DOC, 'utf8');
  const example = /```sh\n(.*vorn --lsp.*)\n```\n\n```text\n([\s\S]*?)\n```/.exec(text);
  assert.ok(example, 'the document shows a command and its output');
  const [, command, shown] = example;
  const output = execFileSync('sh', ['-c', command], {
    env: { ...process.env, PATH: `${path.dirname(VORN)}:${process.env.PATH}` },
    timeout: 30000,
  }).toString('utf8');
  assert.equal(output.replaceAll('\r\n', '\n'), shown);
});
