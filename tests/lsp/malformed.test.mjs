// Raw bytes on the server's input: a broken frame gets one parse error and ends the connection;
// a payload that is not JSON gets one and the connection goes on.
import test from 'node:test';
import assert from 'node:assert/strict';
import { frame, readMessages, withServer } from './harness.mjs';

const parseError = (message) => ({ jsonrpc: '2.0', id: null, result: null, error: { code: -32700, message } });

for (const [name, bytes, message] of [
  ['a header without a colon', 'garbage\r\n\r\n', 'lsp framing: malformed header line "garbage"'],
  ['a length that is no number', 'Content-Length: abc\r\n\r\n{}', 'lsp framing: malformed content length "abc"'],
  ['a length beyond 64 bits', 'Content-Length: 99999999999999999999\r\n\r\n',
   'lsp framing: malformed content length "99999999999999999999"'],
  ['a payload cut short', 'Content-Length: 10\r\n\r\nabc', 'lsp framing: reading 10 payload bytes: unexpected end of input'],
]) {
  test(`${name} ends the connection with one parse error`, () =>
    withServer(async (server) => {
      const { messages, closed } = readMessages(server);
      server.child.stdin.end(Buffer.from(bytes, 'latin1'));
      assert.deepEqual(await server.exited, { code: 1, signal: null });
      await closed;
      assert.deepEqual(messages, [parseError(message)]);
      assert.equal(server.stderr(), message + '\n');
    }));
}

test('a payload that is not JSON between two requests', () =>
  withServer(async (server) => {
    const { messages, closed } = readMessages(server);
    server.child.stdin.write(frame('{"jsonrpc":"2.0","id":1,"method":"shutdown"}'));
    server.child.stdin.write(frame('this is not json'));
    server.child.stdin.write(frame('{"jsonrpc":"2.0","id":2,"method":"shutdown"}'));
    server.child.stdin.end(frame('{"jsonrpc":"2.0","method":"exit"}'));
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    await closed;
    assert.equal(messages.length, 3);
    assert.deepEqual(messages[0], { jsonrpc: '2.0', id: 1, result: null });
    assert.equal(messages[1].id, null);
    assert.equal(messages[1].error.code, -32700);
    assert.match(messages[1].error.message, /^malformed message: /);
    assert.deepEqual(messages[2], { jsonrpc: '2.0', id: 2, result: null });
  }));
