#!/usr/bin/env python3
"""pontiva-dap.exe under Wine over its standard streams, against the Linux kestrix-sim: initialize,
launch, a breakpoint, configurationDone, the stop at the target's entry, disconnect; the framing's
"\\r\\n" reaches the client unchanged. Usage: dap_session_test.py LINUX_SIM DAP_EXE WINE_RUN"""
import json
import queue
import re
import subprocess
import sys
import threading
import time

sim_program, dap_exe, wine_run = sys.argv[1:4]
DEADLINE = 60  # seconds for each awaited message


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


sim = subprocess.Popen([sim_program, "--port", "0"], stdout=subprocess.PIPE, text=True)
line = sim.stdout.readline()
match = re.match(r"kestrix-sim: listening on 127\.0\.0\.1:(\d+)", line)
if not match:
    fail("the simulator said: " + line)
port = int(match.group(1))

dap = subprocess.Popen([wine_run, dap_exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
messages = queue.Queue()


def reader():
    while True:
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            byte = dap.stdout.read(1)
            if not byte:
                messages.put(None)
                return
            header += byte
        length = int(re.search(rb"Content-Length: (\d+)\r\n", header).group(1))
        messages.put(json.loads(dap.stdout.read(length)))


threading.Thread(target=reader, daemon=True).start()
seq = 0


def request(command, arguments):
    global seq
    seq += 1
    body = json.dumps({"seq": seq, "type": "request", "command": command, "arguments": arguments}).encode()
    dap.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    dap.stdin.flush()
    return seq


def wait_for(what, test):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        try:
            message = messages.get(timeout=max(0.01, end - time.monotonic()))
        except queue.Empty:
            break
        if message is None:
            fail("pontiva-dap.exe ended while waiting for " + what)
        if test(message):
            return message
    fail("no " + what + " within %d s" % DEADLINE)


def response(number):
    message = wait_for("response %d" % number, lambda m: m.get("type") == "response" and m["request_seq"] == number)
    if not message["success"]:
        fail(message["command"] + " failed: " + message.get("message", ""))
    return message


try:
    response(request("initialize", {"adapterID": "pontiva", "linesStartAt1": True, "pathFormat": "path"}))
    response(request("launch", {"node": "127.0.0.1", "port": port}))
    done = response(request("setBreakpoints", {"source": {"path": "motor.c"}, "breakpoints": [{"line": 55}]}))
    if not done["body"]["breakpoints"][0]["verified"]:
        fail("the breakpoint was not verified: %s" % done["body"])
    response(request("configurationDone", {}))
    wait_for("the stopped event", lambda m: m.get("type") == "event" and m["event"] == "stopped")
    response(request("disconnect", {}))
    print("ok: pontiva-dap.exe: initialize, launch, breakpoint, stop, disconnect")
    dap.stdin.close()
    status = dap.wait(timeout=DEADLINE)
    if status != 0:
        fail("pontiva-dap.exe ended with %d" % status)
finally:
    if dap.poll() is None:
        dap.kill()
    sim.terminate()
    sim.wait()
