// The requests over one analysed fixture, each against its exact expected answer. Positions are
// zero-based; the character is the scanner's column (line 25 starts with a tab, which moves the
// next name to column 4).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { connect, copyFixture, open, uriOf, withServer } from './harness.mjs';

const range = (line, start, end) => ({ start: { line, character: start }, end: { line, character: end } });
const code = (text) => ({ contents: { kind: 'markdown', value: '```vorn\n' + text + '\n```' } });

// An opened, analysed copy of the fixture and a way to ask about it.
async function withFixture(body) {
  return withServer(async (server) => {
    const client = connect(server);
    const file = copyFixture(server, 'requests.vorn');
    const uri = uriOf(file);
    const text = fs.readFileSync(file, 'utf8');
    await open(client, file, text);
    const published = await client.nextPublication();
    const at = (method, line, character) =>
      client.connection.sendRequest(method, { textDocument: { uri }, position: { line, character } });
    // The buffer the editing aids read, as it stands while the user types.
    const type = (newText) =>
      client.connection.sendNotification('textDocument/didChange', {
        textDocument: { uri, version: 2 },
        contentChanges: [{ text: newText }],
      });
    await body({ client, uri, text, published, at, type });
  });
}

test('the fixture analyses with one warning', () =>
  withFixture(async ({ uri, published }) => {
    assert.deepEqual(published, {
      uri,
      diagnostics: [{ range: range(16, 9, 15), severity: 2, code: '5109', source: 'vorn',
                      message: 'function declared but not used: scaled' }],
    });
  }));

test('hover', () =>
  withFixture(async ({ at }) => {
    assert.deepEqual(await at('textDocument/hover', 13, 2), { ...code('var step : int32'), range: range(13, 2, 6) });
    assert.deepEqual(await at('textDocument/hover', 25, 7), { ...code('var wide : int64'), range: range(25, 4, 8) });
    assert.deepEqual(await at('textDocument/hover', 27, 14), { ...code('const limit : int32'), range: range(27, 14, 19) });
    assert.deepEqual(await at('textDocument/hover', 26, 10),
                     { ...code('function equal : function(by_value@int64,by_value@int64):bool'), range: range(26, 10, 15) });
    assert.deepEqual(await at('textDocument/hover', 25, 21), { ...code('type int64 : int64'), range: range(25, 21, 26) });
    assert.equal(await at('textDocument/hover', 25, 8), null);
    assert.equal(await at('textDocument/hover', 26, 6), null);
  }));

test('definition', () =>
  withFixture(async ({ at, uri }) => {
    assert.deepEqual(await at('textDocument/definition', 13, 10), { uri, range: range(10, 15, 17) });
    assert.deepEqual(await at('textDocument/definition', 27, 2), { uri, range: range(10, 10, 14) });
    assert.deepEqual(await at('textDocument/definition', 14, 7), null);
    assert.equal(await at('textDocument/definition', 25, 21), null);
    assert.equal(await at('textDocument/definition', 28, 2), null);
  }));

test('document symbols', () =>
  withFixture(async ({ client, uri }) => {
    const symbol = (name, kind, detail, line, start, end) =>
      ({ name, detail, kind, range: range(line, start, end), selectionRange: range(line, start, end) });
    assert.deepEqual(await client.connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } }), [
      symbol('T', 13, 'declaration T : T', 2, 4, 5),
      symbol('limit', 14, 'const limit : int32', 5, 6, 11),
      symbol('Point', 23, 'type Point : Point', 3, 5, 10),
      symbol('Fault', 23, 'type Fault : Fault', 4, 5, 10),
      symbol('count', 13, 'var count : int32', 6, 4, 9),
      symbol('wide', 13, 'var wide : int64', 7, 4, 8),
      symbol('spot', 13, 'var spot : Point', 8, 4, 8),
      symbol('same', 13, 'var same : bool', 9, 4, 8),
      symbol('move', 12, 'function move : procedure(by_value@int32,by_value@int32)', 10, 10, 14),
      symbol('scaled', 12, 'function scaled : function(by_value@int32,by_value@int32):int32 fails Fault', 16, 9, 15),
      symbol('equal', 12, 'function equal : function(by_value@T,by_value@T):bool', 20, 9, 14),
    ]);
  }));

const TYPES = ['type', 'typeParameter', 'parameter', 'variable', 'property', 'function'];
const MODIFIERS = ['readonly', 'tracked', 'tapeWindow'];

// Absolute (line, character, length, type, modifiers) from the relative encoding.
function decode(data) {
  const tokens = [];
  let line = 0;
  let character = 0;
  for (let i = 0; i < data.length; i += 5) {
    line += data[i];
    character = data[i] === 0 ? character + data[i + 1] : data[i + 1];
    const modifiers = MODIFIERS.filter((_, bit) => (data[i + 4] & (1 << bit)) !== 0);
    tokens.push([line, character, data[i + 2], TYPES[data[i + 3]], modifiers]);
  }
  return tokens;
}

test('semantic tokens', () =>
  withFixture(async ({ client, uri }) => {
    const result = await client.connection.sendRequest('textDocument/semanticTokens/full', { textDocument: { uri } });
    assert.deepEqual(decode(result.data), [
      [2, 4, 1, 'typeParameter', []],
      [3, 5, 5, 'type', []], [3, 20, 1, 'property', []], [3, 23, 1, 'property', []],
      [4, 5, 5, 'type', []],
      [5, 6, 5, 'variable', ['readonly']],
      [6, 4, 5, 'variable', []], [7, 4, 4, 'variable', []], [8, 4, 4, 'variable', []], [9, 4, 4, 'variable', []],
      [10, 10, 4, 'function', []], [10, 15, 2, 'parameter', []], [10, 27, 2, 'parameter', []],
      [11, 4, 4, 'variable', []],
      [13, 2, 4, 'variable', []], [13, 10, 2, 'parameter', []], [13, 15, 2, 'parameter', []],
      [14, 2, 4, 'variable', []], [14, 7, 1, 'property', []], [14, 12, 4, 'variable', []],
      [14, 17, 1, 'property', []], [14, 21, 4, 'variable', []],
      [16, 9, 6, 'function', []], [16, 16, 1, 'parameter', []], [16, 27, 2, 'parameter', []],
      [18, 2, 6, 'variable', []], [18, 12, 1, 'parameter', []], [18, 16, 2, 'parameter', []],
      [20, 9, 5, 'function', []], [20, 15, 1, 'parameter', []], [20, 18, 1, 'parameter', []],
      [22, 11, 1, 'parameter', []], [22, 15, 1, 'parameter', []],
      [25, 4, 4, 'variable', []], [25, 12, 5, 'variable', []], [25, 21, 5, 'type', []],
      [26, 2, 4, 'variable', []], [26, 10, 5, 'function', []], [26, 16, 4, 'variable', []],
      [26, 22, 4, 'variable', []],
      [27, 2, 4, 'function', []], [27, 7, 5, 'variable', []], [27, 14, 5, 'variable', ['readonly']],
      [28, 2, 7, 'function', []],
    ]);
  }));

test('signature help', () =>
  withFixture(async ({ at, text, type }) => {
    const typing = (line) => type(text.replace('end.\n', line + '\nend.\n'));
    await typing('  move(count, scaled(count, ');
    assert.deepEqual(await at('textDocument/signatureHelp', 29, 28), {
      signatures: [{ label: 'scaled(v : int32, by : int32) : int32 fails Fault',
                     parameters: [{ label: 'v : int32' }, { label: 'by : int32' }] }],
      activeSignature: 0,
      activeParameter: 1,
    });
    await typing('  move(count, scaled(1, 2), ');
    assert.deepEqual(await at('textDocument/signatureHelp', 29, 28), {
      signatures: [{ label: 'move(dx : int32, dy : int32)', parameters: [{ label: 'dx : int32' }, { label: 'dy : int32' }] }],
      activeSignature: 0,
      activeParameter: 1,
    });
    await typing('  move(1, 2); ');
    assert.equal(await at('textDocument/signatureHelp', 29, 14), null);
  }));

test('inlay hints', () =>
  withFixture(async ({ client, uri }) => {
    const hints = (start, end) => client.connection.sendRequest('textDocument/inlayHint', {
      textDocument: { uri }, range: { start: { line: start, character: 0 }, end: { line: end, character: 0 } },
    });
    assert.deepEqual(await hints(0, 40), [
      { position: { line: 26, character: 15 }, label: 'of int64', kind: 1, paddingLeft: true },
      { position: { line: 26, character: 16 }, label: 'a:', kind: 2, paddingRight: true },
      { position: { line: 26, character: 22 }, label: 'b:', kind: 2, paddingRight: true },
      { position: { line: 27, character: 7 }, label: 'dx:', kind: 2, paddingRight: true },
      { position: { line: 27, character: 14 }, label: 'dy:', kind: 2, paddingRight: true },
    ]);
    assert.deepEqual(await hints(27, 27), [
      { position: { line: 27, character: 7 }, label: 'dx:', kind: 2, paddingRight: true },
      { position: { line: 27, character: 14 }, label: 'dy:', kind: 2, paddingRight: true },
    ]);
  }));

const UNITS = ['arrays', 'bits', 'cstd', 'files', 'holvet', 'integers', 'limits', 'linalg', 'linux', 'maps', 'math',
               'net', 'paths', 'posix', 'process', 'random', 'regex', 'std', 'streams', 'strings', 'time', 'utf'];
const LIMITS = ['MaxInt16', 'MaxInt32', 'MaxInt64', 'MaxInt8', 'MaxUInt16', 'MaxUInt32', 'MaxUInt64', 'MaxUInt8',
                'MinInt16', 'MinInt32', 'MinInt64', 'MinInt8'];

test('import completion', () =>
  withFixture(async ({ at, text, type }) => {
    const importing = async (before, after) => {
      await type(text.replace('imp WriteLn : std;', before + after));
      return at('textDocument/completion', 1, before.length);
    };
    assert.deepEqual(await importing('imp WriteLn : ', ';'), UNITS.map((label) => ({ label, kind: 9, detail: 'unit' })));
    assert.deepEqual(await importing('imp ', ' : limits;'), LIMITS.map((label) => ({ label, kind: 3, detail: 'limits' })));
    const all = await importing('imp ', '');
    assert.deepEqual(all.filter((item) => item.detail === 'limits'), LIMITS.map((label) => ({ label, kind: 3, detail: 'limits' })));
    assert.deepEqual([...new Set(all.map((item) => item.detail))], UNITS);
    await type(text);
    assert.deepEqual(await at('textDocument/completion', 13, 2), []);
  }));
