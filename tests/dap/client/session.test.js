// A whole debugging session through pontiva-dap, driven by the Debug Adapter Protocol's own test
// client against kestrix-sim on loopback: attach, a breakpoint in motor.c, the stop at it, a value,
// a step, continue, pause, disconnect; KESTRIX going away and coming back; a start script that leaves
// the target halted at its entry.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Client, startSim, stopProcess, exitOf } = require('./support');

const kClientPath = '/any/folder/motor.c';
const kLogLine = /^\(\d+\) \d\d\.\d\d\.\d\d \d\d:\d\d:\d\d {3}\S/;

async function frameOf(client) {
    const trace = await client.dc.stackTraceRequest({ threadId: 1 });
    assert.equal(trace.body.stackFrames.length, 1);
    return trace.body.stackFrames[0];
}

test('a whole session: breakpoint, value, step, continue, pause, disconnect', async () => {
    const sim = await startSim();
    const client = new Client();
    try {
        await client.start();
        const init = await client.dc.initializeRequest({ adapterID: 'pontiva', linesStartAt1: true });
        assert.equal(init.body.supportsConfigurationDoneRequest, true);
        assert.equal(init.body.supportsEvaluateForHovers, true);
        assert.equal(init.body.supportsTerminateRequest, true);

        let from = client.events.length;
        await client.dc.attachRequest({ node: '127.0.0.1', port: sim.port, sourceRoot: '/src/drive' });
        await client.waitFor('initialized', () => true, from);
        // The simulated target starts stopped at the entry of main().
        let stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'entry');
        assert.equal(stop.event.body.threadId, 1);
        assert.equal(stop.event.body.allThreadsStopped, true);
        let frame = await frameOf(client);
        assert.equal(frame.source.name, 'main.c');
        assert.equal(frame.source.path, '/src/drive/main.c');  // under sourceRoot
        assert.equal(frame.column, 1);

        const threads = await client.dc.threadsRequest();
        assert.deepEqual(threads.body.threads, [{ id: 1, name: 'target' }]);

        from = client.events.length;
        const set = await client.dc.setBreakpointsRequest({
            source: { path: kClientPath },
            breakpoints: [{ line: 46 }, { line: 2 }],
        });
        assert.equal(set.body.breakpoints.length, 2);
        assert.equal(set.body.breakpoints[0].verified, true);
        assert.equal(set.body.breakpoints[0].line, 46);
        // Line 2 holds no code: KESTRIX answers with an error message.
        assert.equal(set.body.breakpoints[1].verified, false);
        assert.match(set.body.breakpoints[1].message, /Message from KESTRIX/);
        // The module is found by the file's name, whatever the client's folders.
        await client.waitForOutput('b.s \\motor_c\\46', from, 'console');

        from = client.events.length;
        await client.dc.configurationDoneRequest();
        stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'breakpoint');
        frame = await frameOf(client);
        assert.equal(frame.source.name, 'motor.c');
        assert.equal(frame.source.path, kClientPath);  // the path the client used
        assert.equal(frame.line, 46);

        const value = await client.dc.evaluateRequest({ expression: 'counter', context: 'hover' });
        assert.equal(value.body.result, '1');  // the target was started once
        const scopes = await client.dc.scopesRequest({ frameId: frame.id });
        assert.deepEqual(scopes.body.scopes, []);

        from = client.events.length;
        await client.dc.nextRequest({ threadId: 1 });
        stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'step');
        frame = await frameOf(client);
        assert.equal(frame.line, 47);

        from = client.events.length;
        await client.dc.continueRequest({ threadId: 1 });
        await client.waitFor('continued', () => true, from);
        stop = await client.waitFor('stopped', () => true, from);  // the next control cycle
        assert.equal(stop.event.body.reason, 'breakpoint');
        assert.equal((await frameOf(client)).line, 46);

        // Without breakpoints the target runs until it is paused.
        await client.dc.setBreakpointsRequest({ source: { path: kClientPath }, breakpoints: [] });
        from = client.events.length;
        await client.dc.continueRequest({ threadId: 1 });
        await client.waitFor('continued', () => true, from);
        from = client.events.length;
        await client.dc.pauseRequest({ threadId: 1 });
        stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'pause');
        await frameOf(client);

        // Every log line arrives as console output, numbered and time-stamped as in the window.
        const log = client.events.filter((e) => e.event === 'output' && e.body.category === 'console');
        assert.ok(log.length > 5);
        for (const e of log) assert.match(e.body.output, kLogLine);
        // Exactly one stopped event per stop: entry, breakpoint, step, breakpoint, pause.
        const reasons = client.events.filter((e) => e.event === 'stopped').map((e) => e.body.reason);
        assert.deepEqual(reasons, ['entry', 'breakpoint', 'step', 'breakpoint', 'pause']);

        from = client.events.length;
        const exit = exitOf(client.adapter());
        await client.dc.disconnectRequest({});
        await client.waitForOutput('CDebugger::Stop', from, 'console');
        assert.equal(await exit, 0);
        // The client ends the session itself: no terminated event (some clients kill the adapter
        // when they hear one), and debugging was stopped once.
        const after = client.events.slice(from);
        assert.equal(after.filter((e) => e.event === 'terminated').length, 0);
        const stops = after.filter((e) => e.event === 'output' && /CDebugger::Stop\b/.test(e.body.output));
        assert.equal(stops.length, 1);
    } finally {
        await client.close();
        await stopProcess(sim.child);
    }
});

test('KESTRIX going away and coming back keeps the session', async () => {
    let sim = await startSim();
    const port = sim.port;
    const client = new Client();
    try {
        await client.start();
        const attached = await client.attachTo(port);
        await client.waitFor('stopped', () => true, attached);

        let from = client.events.length;
        await stopProcess(sim.child);
        await client.waitForOutput('KESTRIX does not answer', from, 'important');

        from = client.events.length;
        sim = await startSim(port);
        await client.waitForOutput('KESTRIX answers again', from, 'important');
        // The new KESTRIX's target is stopped at its entry again.
        await client.waitFor('stopped', () => true, from);

        const value = await client.dc.evaluateRequest({ expression: 'counter' });
        assert.equal(value.body.result, '0');
        const exit = exitOf(client.adapter());
        await client.dc.disconnectRequest({});
        assert.equal(await exit, 0);
    } finally {
        await client.close();
        await stopProcess(sim.child);
    }
});

test('a start script that leaves the target at its entry: the stop after the start has reason entry', async () => {
    const sim = await startSim(0, ['--script-halts']);
    const client = new Client();
    try {
        await client.start();
        let from = await client.attachTo(sim.port);
        let stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'entry');
        const entry = await frameOf(client);

        from = client.events.length;
        await client.dc.nextRequest({ threadId: 1 });
        stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'step');
        assert.notEqual((await frameOf(client)).line, entry.line);

        from = client.events.length;
        await client.dc.configurationDoneRequest();
        stop = await client.waitFor('stopped', () => true, from);
        assert.equal(stop.event.body.reason, 'entry');
        const frame = await frameOf(client);
        assert.equal(frame.source.path, entry.source.path);
        assert.equal(frame.line, entry.line);

        const exit = exitOf(client.adapter());
        await client.dc.disconnectRequest({});
        assert.equal(await exit, 0);
    } finally {
        await client.close();
        await stopProcess(sim.child);
    }
});
