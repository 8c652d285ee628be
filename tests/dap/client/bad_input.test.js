// What pontiva-dap does with what it cannot use: requests before attach, unknown commands, bodies
// that are not JSON, missing or wrong fields, a KESTRIX that is not there, a broken header; and its
// command line and its TCP mode.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const { test } = require('node:test');
const { Client, startSim, stopProcess, exitOf, kDap, kWait } = require('./support');

test('requests before attach, unknown commands and bad arguments get error responses', async () => {
    const client = new Client();
    try {
        await client.start();
        await client.dc.initializeRequest({ adapterID: 'pontiva' });
        const rows = [
            // [request, arguments, expected message]
            ['threads', {}, /^not attached$/],
            ['configurationDone', {}, /^not attached$/],
            ['evaluate', { expression: 'counter' }, /^not attached$/],
            ['next', { threadId: 1 }, /^not attached$/],
            ['frobnicate', {}, /frobnicate/],
            ['attach', { port: 'twenty' }, /"port"/],
            ['attach', { port: 70000 }, /"port"/],
            ['attach', { node: 7 }, /"node"/],
            ['attach', { packlen: 4 }, /"packlen"/],
            ['launch', { script: ['a'] }, /"script"/],
        ];
        for (const [command, args, expected] of rows) {
            const message = await client.failure(client.dc.customRequest(command, args));
            assert.match(message, expected, `${command} ${JSON.stringify(args)}`);
        }

        // Bodies that are not requests: an error response where the seq is known ...
        const rawRows = [
            [501, '{"seq":501,"type":"request"}', /"command"/],
            [502, '{"seq":502,"type":"request","command":"attach","arguments":[1]}', /"arguments"/],
            [503, '{"seq":503,"type":"request","command":"initialize","arguments":{"linesStartAt1":"x"}}', null],
        ];
        for (const [seq, body, expected] of rawRows) {
            const response = await client.sendRawRequest(seq, body);
            if (expected === null) {
                assert.equal(response.success, true, body);
            } else {
                assert.equal(response.success, false, body);
                assert.match(response.message, expected, body);
            }
        }
        // ... and an output event where it is not.
        let from = client.events.length;
        client.writeRaw('Content-Length: 8\r\n\r\nnot json');
        await client.waitForOutput('not JSON', from, 'important');
        from = client.events.length;
        client.writeRaw('Content-Length: 2\r\n\r\n[]');
        await client.waitForOutput('not a JSON object', from, 'important');

        // The adapter still answers.
        await client.dc.initializeRequest({ adapterID: 'pontiva' });
    } finally {
        await client.close();
    }
});

test('attach: a KESTRIX that is not there fails with the prompt text; the session is not attached', async () => {
    // A port that nobody serves: taken by a simulator that has ended.
    const gone = await startSim();
    await stopProcess(gone.child);
    const client = new Client();
    try {
        await client.start();
        await client.dc.initializeRequest({ adapterID: 'pontiva' });
        const from = client.events.length;
        const message = await client.failure(client.dc.attachRequest({ node: '127.0.0.1', port: gone.port }));
        assert.match(message, /^Error Initializing KESTRIX! \(-?\d+\)\n\(/);
        // The binding's own error box becomes an output event.
        await client.waitForOutput('Connection to KESTRIX failed!', from, 'important');
        assert.match(await client.failure(client.dc.threadsRequest()), /^not attached$/);

        // A KESTRIX that is there now: attach works on the same adapter.
        const sim = await startSim();
        try {
            await client.attachTo(sim.port);
            await client.dc.threadsRequest();
            const exit = exitOf(client.adapter());
            const from = client.events.length;
            await client.dc.terminateRequest({});
            await client.waitFor('terminated', () => true, from);
            // Debugging has stopped; the adapter still answers disconnect, then ends at once.
            assert.match(await client.failure(client.dc.threadsRequest()), /^not attached$/);
            await client.dc.disconnectRequest({});
            assert.equal(await exit, 0);
        } finally {
            await stopProcess(sim.child);
        }
    } finally {
        await client.close();
    }
});

test('a setBreakpoints for a file KESTRIX does not know answers verified false with the text', async () => {
    const sim = await startSim();
    const client = new Client();
    try {
        await client.start();
        await client.attachTo(sim.port);
        const set = await client.dc.setBreakpointsRequest({
            source: { path: '/elsewhere/nothere.c' },
            breakpoints: [{ line: 3 }],
        });
        assert.equal(set.body.breakpoints[0].verified, false);
        assert.match(set.body.breakpoints[0].message, /Module for File nothere\.c not found!/);
        const missing = await client.failure(client.dc.setBreakpointsRequest({ breakpoints: [] }));
        assert.match(missing, /"source"/);
        const noExpression = await client.failure(client.dc.evaluateRequest({}));
        assert.match(noExpression, /"expression"/);
    } finally {
        await client.close();
        await stopProcess(sim.child);
    }
});

test('a broken header ends the adapter with a message on stderr and status 1', async () => {
    const rows = ['Content-Length: many\r\n\r\n{}', 'Nonsense\r\n\r\n{}', 'Content-Type: x\r\n\r\n{}'];
    for (const bytes of rows) {
        const client = new Client();
        await client.start();
        const exit = exitOf(client.adapter());
        client.writeRaw(bytes);
        assert.equal(await exit, 1, JSON.stringify(bytes));
        assert.match(client.stderr, /^pontiva-dap: broken message header: /, JSON.stringify(bytes));
    }
});

function run(args) {
    return childProcess.spawnSync(kDap, args, { encoding: 'utf8', timeout: kWait });
}

test('command line: -h/--help, --version, bad usage named in one line with status 64', () => {
    for (const option of ['-h', '--help']) {
        const help = run([option]);
        assert.equal(help.status, 0, option);
        assert.match(help.stdout, /^Usage: pontiva-dap/, option);
        assert.equal(help.stderr, '', option);
    }
    const version = run(['--version']);
    assert.equal(version.status, 0);
    assert.match(version.stdout, /^pontiva-dap \(Pontiva\) \d+\.\d+\S*\n$/);
    const rows = [
        // [arguments, the error line]
        [['--port'], '--port needs a value'],
        [['--port', 'x'], "--port needs a port number from 0 to 65535, not 'x'"],
        [['--port=70000'], "--port needs a port number from 0 to 65535, not '70000'"],
        [['--bogus'], 'unknown option --bogus'],
        [['--bogus=1'], 'unknown option --bogus'],
        [['--stdio', '--port', '1'], '--stdio and --port exclude each other'],
        [['--stdio=1'], '--stdio takes no value'],
    ];
    for (const [args, error] of rows) {
        const bad = run(args);
        assert.equal(bad.status, 64, args.join(' '));
        assert.equal(bad.stderr, `pontiva-dap: ${error}\nTry 'pontiva-dap --help' for more information.\n`, args.join(' '));
        assert.equal(bad.stdout, '', args.join(' '));
    }
});

// pontiva-dap with `args`, once it has printed its first line; resolves to { server, port }.
async function listen(args) {
    const server = childProcess.spawn(kDap, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const first = await new Promise((resolve, reject) => {
        let text = '';
        server.stdout.on('data', (d) => {
            text += d.toString();
            if (text.includes('\n')) resolve(text.split('\n')[0]);
        });
        server.once('exit', (code) => reject(new Error(`exited with ${code}`)));
    });
    const match = /^pontiva-dap: listening on 127\.0\.0\.1:(\d+)$/.exec(first);
    if (!match) await stopProcess(server);
    assert.ok(match, first);
    return { server, port: Number(match[1]) };
}

test('--port 0 (and --port=0) serves one client at a time on a free loopback port', async () => {
    for (const args of [['--port', '0'], ['--port=0']]) {
        const { server, port } = await listen(args);
        try {
            for (let round = 0; round < 2; ++round) {
                const client = new Client();
                await client.start(port);
                const init = await client.dc.initializeRequest({ adapterID: 'pontiva' });
                assert.equal(init.body.supportsConfigurationDoneRequest, true);
                assert.match(await client.failure(client.dc.threadsRequest()), /^not attached$/);
                await client.dc.disconnectRequest({});
                client.dc.stopAdapter();
            }
            assert.equal(server.exitCode, null, args.join(' '));  // still serving
        } finally {
            await stopProcess(server);
        }
    }
});
