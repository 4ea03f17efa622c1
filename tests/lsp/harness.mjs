// Starts the built `vorn --lsp` for one case and talks to it through the protocol's client
// library. Every case has its own server, its own TMPDIR and a watchdog: a server that hangs is
// killed and fails its case instead of blocking the run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import protocol from 'vscode-languageserver-protocol/node';

const { createProtocolConnection, StreamMessageReader, StreamMessageWriter } = protocol;

export const VORN = process.env.VORN;
if (!VORN) throw new Error('VORN names the vorn executable to test (the CTest test lsp/client sets it)');

export const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
export const WATCHDOG_MS = 30000;

export function uriOf(file) {
  return pathToFileURL(file).href;
}

// The vorn-lsp-* directories left in a case's TMPDIR.
export function buildDirectories(tmp) {
  return fs.readdirSync(tmp).filter((name) => name.startsWith('vorn-lsp-'));
}

// A running server with its own TMPDIR. `exited` resolves with { code, signal } once it has ended.
export function startServer() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-lsp-client-'));
  const child = spawn(VORN, ['--lsp'], { env: { ...process.env, TMPDIR: tmp }, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  // A server that is gone makes the client's writes fail; the cases look at its exit instead.
  child.stdin.on('error', () => {});
  // 'close' comes after the process has ended and its output streams are drained.
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  return { tmp, child, exited, stderr: () => stderr };
}

// A server with a protocol connection over its standard streams; published diagnostics are
// collected in order.
export function connect(server) {
  const connection = createProtocolConnection(new StreamMessageReader(server.child.stdout),
                                              new StreamMessageWriter(server.child.stdin));
  const published = [];
  const waiting = [];
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    published.push(params);
    while (waiting.length > 0) waiting.shift()();
  });
  connection.onError(() => {});
  connection.listen();
  return {
    connection,
    published,
    // The next publication after those already seen.
    async nextPublication() {
      const seen = published.length;
      while (published.length === seen) await new Promise((resolve) => waiting.push(resolve));
      return published[seen];
    },
  };
}

// Runs one case against a fresh server, killing it and failing the case when the case takes
// longer than the watchdog allows. The server is killed at the end whatever happened.
export async function withServer(body) {
  const server = startServer();
  let timer;
  const watchdog = new Promise((_, reject) => {
    timer = setTimeout(() => {
      server.child.kill('SIGKILL');
      reject(new Error(`the server did not finish within ${WATCHDOG_MS} ms; stderr: ${server.stderr()}`));
    }, WATCHDOG_MS);
  });
  try {
    return await Promise.race([body(server), watchdog]);
  } finally {
    clearTimeout(timer);
    if (server.child.exitCode === null && server.child.signalCode === null) server.child.kill('SIGKILL');
    fs.rmSync(server.tmp, { recursive: true, force: true });
  }
}

// A copy of a fixture in the case's directory, so that the case may change it on disk.
export function copyFixture(server, name, as = name) {
  const file = path.join(server.tmp, as);
  fs.copyFileSync(path.join(FIXTURES, name), file);
  return file;
}

export function open(client, file, text = fs.readFileSync(file, 'utf8')) {
  return client.connection.sendNotification('textDocument/didOpen', {
    textDocument: { uri: uriOf(file), languageId: 'vorn', version: 1, text },
  });
}

// One frame of raw bytes, as a client would write it.
export function frame(payload) {
  const bytes = Buffer.from(payload, 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
}

// The messages the server writes, read with the client library's own reader; `closed` resolves
// once its output has ended and every message in it was read.
export function readMessages(server) {
  const messages = [];
  const reader = new StreamMessageReader(server.child.stdout);
  const closed = new Promise((resolve) => server.child.stdout.on('close', resolve));
  reader.listen((message) => messages.push(message));
  return { messages, closed };
}
