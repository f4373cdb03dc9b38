"""An agent's MCP client (the Python SDK) on `pevra mcp` against a live `pevra run`: the tools are
listed, one reads the running app and others act on it; once the run is stopped, the same session
gets the not-reachable text.

usage: python live_mcp_client.py <pevra>, run in the project's folder
Prints "stop the run" when it is time to stop it, then waits for the file PEVRA_TEST_STOPPED names;
"ok" at the end. Nothing names the test's home on the command line, so the client is never taken
for a process the run left behind.
"""
import base64
import json
import os
import sys
import time

import anyio
from mcp.client.client import Client
from mcp.client.stdio import StdioServerParameters

CALL_LIMIT = float(os.environ.get("PEVRA_TEST_CALL_LIMIT", "120"))
STOP_LIMIT = float(os.environ.get("PEVRA_TEST_STOP_LIMIT", "400"))


def texts(result):
    return "\n".join(c.text for c in result.content if c.type == "text")


def png(item):
    return item.type == "image" and item.mime_type == "image/png" and base64.b64decode(item.data).startswith(b"\x89PNG")


async def session(pevra, folder, stopped):
    params = StdioServerParameters(command=pevra, args=["mcp"], cwd=folder, env=dict(os.environ))
    async with Client(params, mode="auto", read_timeout_seconds=CALL_LIMIT) as client:
        names = [t.name for t in (await client.list_tools()).tools]
        for name in ("pevra_status", "pevra_ui", "pevra_tap", "pevra_type", "pevra_screenshot", "pevra_await"):
            assert name in names, (name, names)

        status = await client.call_tool("pevra_status", {})
        assert not status.is_error, texts(status)
        reply = json.loads(texts(status))
        assert reply["state"] == "ready" and reply["project"] == "SampleTodos", reply

        ui = await client.call_tool("pevra_ui", {})
        assert not ui.is_error and "Buy oat milk" in texts(ui), texts(ui)

        # A tap by label answers with the elements after it and a picture of the screen.
        tap = await client.call_tool("pevra_tap", {"label": "New to-do"})
        assert not tap.is_error, texts(tap)
        assert tap.content[0].text.startswith("ok: "), tap.content[0].text
        assert "\n--- elements after action ---\n" in tap.content[0].text, tap.content[0].text
        assert any(png(c) for c in tap.content[1:]), tap.content
        typed = await client.call_tool("pevra_type", {"text": "Call the vet"})
        assert not typed.is_error, texts(typed)
        add = await client.call_tool("pevra_tap", {"label": "Add"})
        assert not add.is_error, texts(add)
        after = texts(await client.call_tool("pevra_ui", {}))
        # A new row, and the field empty again.
        assert 'text "Call the vet"' in after and '"3 things left to do"' in after, after

        shot = await client.call_tool("pevra_screenshot", {})
        assert not shot.is_error and png(shot.content[0]), shot.content
        assert shot.content[1].text.startswith("screenshot saved to "), shot.content[1].text

        absent = await client.call_tool("pevra_await", {"label": "Nothing is labelled this", "timeoutMs": 300})
        assert absent.is_error and texts(absent).startswith("FAILED"), texts(absent)

        # Wrong calls are told as failures that say what went wrong, and change nothing.
        turned = await client.call_tool("pevra_rotate", {"orientation": "sideways"})
        assert turned.is_error and texts(turned).startswith("FAILED: unknown orientation sideways"), texts(turned)
        foreign = await client.call_tool("pevra_wait_for_reload", {"files": ["/etc/hostname"]})
        assert foreign.is_error and "/etc/hostname is not a file of this project" in texts(foreign), texts(foreign)
        after = json.loads(texts(await client.call_tool("pevra_status", {})))
        assert "hostname" not in json.dumps(after), after

        print("stop the run", flush=True)
        deadline = time.monotonic() + STOP_LIMIT
        while not os.path.exists(stopped):
            assert time.monotonic() < deadline, "the run was not stopped"
            await anyio.sleep(0.05)

        gone = await client.call_tool("pevra_status", {})
        assert gone.is_error and texts(gone).startswith("Pevra is not running or not reachable: "), texts(gone)


def main():
    anyio.run(session, sys.argv[1], os.getcwd(), os.environ["PEVRA_TEST_STOPPED"])
    print("ok", flush=True)


if __name__ == "__main__":
    main()
