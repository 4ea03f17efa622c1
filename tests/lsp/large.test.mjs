// A document of 20,000 lines with three errors planted far apart: each is reported once, where it
// stands. The time taken is printed and not judged.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connect, open, withServer } from './harness.mjs';

const LINES = 20000;
const PLANTED = [7, 10001, 19996];

function program() {
  const lines = ['program big;', 'var total : int64;', 'begin'];
  while (lines.length < LINES - 2) lines.push('  total := total + 1;');
  lines.push('  total := total + 1');
  lines.push('end.');
  // An undeclared name in an otherwise valid statement.
  for (const line of PLANTED) lines[line - 1] = '  total := missing + 1;';
  return lines.join('\n') + '\n';
}

test('a large document gets exactly its planted errors', () =>
  withServer(async (server) => {
    const client = connect(server);
    const file = path.join(server.tmp, 'big.vorn');
    const text = program();
    assert.equal(text.split('\n').length - 1, LINES);
    fs.writeFileSync(file, text);
    const started = process.hrtime.bigint();
    await open(client, file, text);
    const { diagnostics } = await client.nextPublication();
    const milliseconds = Number(process.hrtime.bigint() - started) / 1e6;
    console.log(`# didOpen of ${LINES} lines to its diagnostics: ${milliseconds.toFixed(1)} ms`);
    assert.deepEqual(diagnostics.map((d) => [d.severity, d.range.start.line, d.range.start.character, d.code]),
                     PLANTED.map((line) => [1, line - 1, 11, '5018']));
  }));
