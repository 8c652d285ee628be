// What the tests against pontiva-dap share: the programs under test, a kestrix-sim process on a
// free loopback port, and a DebugClient (the Debug Adapter Protocol's own test client) that records
// every event so that a test waits for the one it checks instead of racing for it.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const kDap = process.env.PONTIVA_DAP;
const kSim = process.env.KESTRIX_SIM;
const kNodeModules = process.env.DAP_NODE_MODULES;
if (!kDap || !kSim || !kNodeModules) throw new Error('PONTIVA_DAP, KESTRIX_SIM and DAP_NODE_MODULES must be set');

const { DebugClient } = require(path.join(kNodeModules, '@vscode', 'debugadapter-testsupport'));

// Generous: the machine may be loaded, and a lost KESTRIX reply costs a 5 s wait.
const kWait = 60000;

// Waits until the first line of a child's stdout matches `pattern`; resolves to the match.
function firstLine(child, pattern, what) {
    return new Promise((resolve, reject) => {
        const lines = readline.createInterface({ input: child.stdout });
        const timer = setTimeout(() => reject(new Error(`${what}: no first line`)), kWait);
        lines.once('line', (line) => {
            clearTimeout(timer);
            const match = pattern.exec(line);
            if (match) resolve(match);
            else reject(new Error(`${what}: unexpected first line "${line}"`));
        });
        child.once('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
    });
}

// kestrix-sim on 127.0.0.1 with `options` added; `port` 0 picks a free one. Resolves to
// { child, port }.
async function startSim(port = 0, options = []) {
    const child = childProcess.spawn(kSim, ['--bind', '127.0.0.1', '--port', String(port), ...options], {
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const match = await firstLine(child, /^kestrix-sim: listening on 127\.0\.0\.1:(\d+)$/, 'kestrix-sim');
    return { child, port: Number(match[1]) };
}

function stopProcess(child) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
        child.once('exit', (code) => resolve(code));
        child.kill('SIGTERM');
    });
}

// Resolves to the exit code of a process once it has ended.
function exitOf(child) {
    return new Promise((resolve) => {
        // 'close' comes once the child has ended and its output streams are read to the end, so
        // what it wrote to stderr is there ('exit' may come before the last of it).
        if (child.exitCode !== null && child.stdout.readableEnded && child.stderr.readableEnded)
            return resolve(child.exitCode);
        child.once('close', (code) => resolve(code));
    });
}

const kEvents = ['initialized', 'stopped', 'continued', 'output', 'terminated'];

// A DebugClient that spawns pontiva-dap --stdio (or connects to `port`) and records events.
class Client {
    constructor() {
        this.dc = new DebugClient(kDap, '--stdio', 'pontiva', { stdio: ['pipe', 'pipe', 'pipe'] });
        this.dc.defaultTimeout = kWait;
        this.events = [];
        this.waiters = [];
        this.stderr = '';
        for (const name of kEvents)
            this.dc.on(name, (event) => {
                this.events.push(event);
                this.waiters = this.waiters.filter((w) => !w.check());
            });
    }

    async start(port) {
        await this.dc.start(port);
        const adapter = this.adapter();
        if (adapter) adapter.stderr.on('data', (d) => (this.stderr += d.toString()));
    }

    // The adapter's process (stdio mode).
    adapter() {
        return this.dc._adapterProcess;
    }

    // Waits for the first recorded event after index `from` named `name` that satisfies `accept`;
    // resolves to { event, index }.
    waitFor(name, accept = () => true, from = 0, timeout = kWait) {
        return new Promise((resolve, reject) => {
            const waiter = {
                check: () => {
                    for (let i = from; i < this.events.length; ++i) {
                        const e = this.events[i];
                        if (e.event === name && accept(e)) {
                            clearTimeout(waiter.timer);
                            resolve({ event: e, index: i });
                            return true;
                        }
                    }
                    return false;
                },
            };
            if (waiter.check()) return;
            waiter.timer = setTimeout(() => {
                this.waiters = this.waiters.filter((w) => w !== waiter);
                const seen = this.events.map((e) => e.event + (e.body && e.body.reason ? `(${e.body.reason})` : ''));
                reject(new Error(`no '${name}' event after #${from}; seen: ${seen.join(' ')}`));
            }, timeout);
            this.waiters.push(waiter);
        });
    }

    // Waits for an output event whose text contains `text`.
    waitForOutput(text, from = 0, category = undefined) {
        return this.waitFor(
            'output',
            (e) => e.body.output.includes(text) && (category === undefined || e.body.category === category),
            from,
        );
    }

    // Writes raw bytes to the adapter, as a client with a fault would.
    writeRaw(bytes) {
        this.dc.outputStream.write(bytes);
    }

    // Sends `body` framed as it is; resolves to the response the adapter gives for `seq`.
    sendRawRequest(seq, body) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`no response to seq ${seq}`)), kWait);
            this.dc.pendingRequests.set(seq, (response) => {
                clearTimeout(timer);
                resolve(response);
            });
            this.writeRaw(`Content-Length: ${Buffer.byteLength(body, 'utf8')}\r\n\r\n${body}`);
        });
    }

    // Expects a request to fail; resolves to its message.
    async failure(promise) {
        try {
            await promise;
        } catch (error) {
            return error.message;
        }
        assert.fail('the request succeeded');
    }

    // Ends the client: disconnect (if the adapter still answers within a while), then the adapter's
    // process or the socket goes. Never hangs on an adapter that has died.
    async close() {
        const adapter = this.adapter();
        const ended = (adapter && (adapter.exitCode !== null || adapter.signalCode !== null)) ||
            this.events.some((e) => e.event === 'terminated');
        if (ended) return this.dc.stopAdapter();
        let timer;
        const late = new Promise((resolve) => (timer = setTimeout(resolve, 10000)));
        await Promise.race([this.dc.disconnectRequest({}).catch(() => {}), late]);
        clearTimeout(timer);
        this.dc.stopAdapter();
    }

    async attachTo(port, extra = {}) {
        await this.dc.initializeRequest({ adapterID: 'pontiva', linesStartAt1: true, columnsStartAt1: true });
        const from = this.events.length;
        await this.dc.attachRequest({ node: '127.0.0.1', port, ...extra });
        await this.waitFor('initialized', () => true, from);
        return from;
    }
}

module.exports = { Client, startSim, stopProcess, exitOf, kDap, kWait };
