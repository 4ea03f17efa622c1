// Diagnostics follow what is on disk when a document is opened or saved, never an unsaved change.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { FIXTURES, connect, copyFixture, open, uriOf, withServer } from './harness.mjs';

const TYPE_ERROR = {
  range: { start: { line: 3, character: 2 }, end: { line: 3, character: 3 } },
  severity: 1,
  code: '5143',
  source: 'vorn',
  message: 'incompatible data types in assignment to n: string to int32',
};

test('diagnostics come with open and save, not with a change', () =>
  withServer(async (server) => {
    const client = connect(server);
    const file = copyFixture(server, 'broken.vorn', 'typed.vorn');
    const uri = uriOf(file);
    await open(client, file);
    assert.deepEqual(await client.nextPublication(), { uri, diagnostics: [TYPE_ERROR] });

    // Fixed on disk and in the buffer, but not saved: nothing is published.
    const fixed = fs.readFileSync(path.join(FIXTURES, 'fixed.vorn'), 'utf8');
    fs.writeFileSync(file, fixed);
    await client.connection.sendNotification('textDocument/didChange', {
      textDocument: { uri, version: 2 },
      contentChanges: [{ text: fixed }],
    });
    const seen = client.published.length;
    await client.connection.sendRequest('textDocument/hover', { textDocument: { uri }, position: { line: 3, character: 2 } });
    assert.equal(client.published.length, seen);

    await client.connection.sendNotification('textDocument/didSave', { textDocument: { uri } });
    assert.deepEqual(await client.nextPublication(), { uri, diagnostics: [] });

    fs.copyFileSync(path.join(FIXTURES, 'broken.vorn'), file);
    await client.connection.sendNotification('textDocument/didSave', { textDocument: { uri } });
    assert.deepEqual(await client.nextPublication(), { uri, diagnostics: [TYPE_ERROR] });

    await client.connection.sendNotification('textDocument/didClose', { textDocument: { uri } });
    assert.deepEqual(await client.nextPublication(), { uri, diagnostics: [] });
  }));
