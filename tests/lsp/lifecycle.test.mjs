// The server's life: its capabilities, the clean and the abrupt ends, and what it leaves behind.
import test from 'node:test';
import assert from 'node:assert/strict';
import { buildDirectories, connect, copyFixture, open, withServer } from './harness.mjs';

const CAPABILITIES = {
  capabilities: {
    completionProvider: { triggerCharacters: [':', ','] },
    definitionProvider: true,
    documentSymbolProvider: true,
    hoverProvider: true,
    inlayHintProvider: true,
    semanticTokensProvider: {
      full: true,
      legend: {
        tokenModifiers: ['readonly', 'tracked', 'tapeWindow'],
        tokenTypes: ['type', 'typeParameter', 'parameter', 'variable', 'property', 'function'],
      },
    },
    signatureHelpProvider: { triggerCharacters: ['(', ','] },
    textDocumentSync: { change: 1, openClose: true, save: { includeText: false } },
  },
  serverInfo: { name: 'Vorn Compiler' },
};

// An analysed document, so that the server has made its build directory.
async function analyseOne(server, client) {
  await open(client, copyFixture(server, 'requests.vorn'));
  await client.nextPublication();
  assert.equal(buildDirectories(server.tmp).length, 1);
}

test('initialize answers the capabilities', () =>
  withServer(async (server) => {
    const client = connect(server);
    const result = await client.connection.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
    assert.deepEqual(result, CAPABILITIES);
  }));

test('shutdown and exit end cleanly and remove the build directory', () =>
  withServer(async (server) => {
    const client = connect(server);
    await client.connection.sendRequest('initialize', { processId: null, rootUri: null, capabilities: {} });
    await client.connection.sendNotification('initialized', {});
    await analyseOne(server, client);
    assert.equal(await client.connection.sendRequest('shutdown'), null);
    await client.connection.sendNotification('exit');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.deepEqual(buildDirectories(server.tmp), []);
  }));

test('exit without shutdown fails and still removes the build directory', () =>
  withServer(async (server) => {
    const client = connect(server);
    await analyseOne(server, client);
    await client.connection.sendNotification('exit');
    assert.deepEqual(await server.exited, { code: 1, signal: null });
    assert.equal(server.stderr(), 'lsp: exit received without a preceding shutdown request\n');
    assert.deepEqual(buildDirectories(server.tmp), []);
  }));

test('closing the input ends cleanly', () =>
  withServer(async (server) => {
    const client = connect(server);
    await analyseOne(server, client);
    server.child.stdin.end();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.deepEqual(buildDirectories(server.tmp), []);
  }));

test('a terminated server removes its build directory', () =>
  withServer(async (server) => {
    const client = connect(server);
    await analyseOne(server, client);
    server.child.kill('SIGTERM');
    assert.deepEqual(await server.exited, { code: 143, signal: null });
    assert.deepEqual(buildDirectories(server.tmp), []);
  }));

test('a closed output fails the next write', () =>
  withServer(async (server) => {
    const client = connect(server);
    await analyseOne(server, client);
    server.child.stdout.destroy();
    // Its answer can never come; the server's end is what counts.
    client.connection.sendRequest('shutdown').catch(() => {});
    assert.deepEqual(await server.exited, { code: 1, signal: null });
    assert.match(server.stderr(), /^lsp framing: (writing header|writing payload|flushing): /);
    assert.deepEqual(buildDirectories(server.tmp), []);
  }));
